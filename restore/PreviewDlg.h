#pragma once
// The selection preview: the folder headers and file lines that a restore
// would take, with their dates and sizes, a choice of which folder lines to
// show and a search. It changes nothing.
#include "DialogBase.h"
#include "FilePreview.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>

class QButtonGroup;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QTreeView;
class TStatusWindow;

// The visible lines as the rows of the list (the dialog's virtual list).
class TPreviewModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TPreviewModel(QObject* Parent = nullptr);

    void SetLines(const TPreviewLines* Lines, const QList<int>* Rows, bool Exclude);
    void SetDateTitle(const QString& Title);
    // Tells the views that the rows changed.
    void Reset();

    int rowCount(const QModelIndex& Parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& Parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& Index, int Role = Qt::DisplayRole) const override;
    QVariant headerData(int Section, Qt::Orientation Orientation, int Role = Qt::DisplayRole) const override;

    // The image of a line: 0 file, 1 folder header, 2 excluded file.
    static int ImageIndex(const TPreviewLine& Line);
    // The caption and the two sub-items of a line as the list shows them.
    QString CellText(int Row, int Column) const;

private:
    const TPreviewLines* FLines = nullptr;
    const QList<int>* FRows = nullptr;
    bool FExclude = false;
    QString FDateTitle;
    // ilSmall: 0 file, 1 folder, 2 excluded.
    QList<QIcon> ilSmall;
};

class TShowFilePreview : public TLvDialog {
    Q_OBJECT
public:
    explicit TShowFilePreview(QWidget* Parent = nullptr);
    // Stores the window position when Init named a settings file.
    ~TShowFilePreview() override;

    // Shows the lines (AFL stays the caller's) modally.
    void Execute(const QString& ATitle, const QString& Base, const QString& Hint, TPreviewOptions AOptions,
        const TPreviewLines& AFL);
    // Takes the window position from section "Preview" of AIniName and
    // stores it there when the dialog goes; only the first name counts.
    void Init(const QString& AIniName);

    // The visible rows: their count and line numbers.
    int FileCount() const { return static_cast<int>(FileIndex.size()); }
    const QList<int>& VisibleLines() const { return FileIndex; }
    TPreviewModel* Model() const { return FModel; }

    QLabel* lblBase;
    QTreeView* lvwFiles;
    QWidget* Panel1;
    QLabel* lblHinweis1;
    QGroupBox* rgDirs;
    QButtonGroup* rgDirsItems;
    QLineEdit* edSearch;
    QPushButton* btSearch;
    QPushButton* btSearchNext;
    QPushButton* OKBtn;

protected:
    void showEvent(QShowEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void ShowRows(bool ScrollToFirst);
    void rgDirsClick();
    void btSearchClick();
    void btSearchNextClick();

    TPreviewModel* FModel;
    QString FIniName;
    const TPreviewLines* FileList = nullptr;
    QList<int> FileIndex;
    int FindIndex = 0;
    bool ShowCrTm = false;
    bool Exclude = false;
};

// The preview dialog of the program (made by the main form, kept until the
// program ends).
extern TShowFilePreview* ShowFilePreview;

// The status window as the status of a scan.
class TStatusWindowScan : public IScanStatus {
public:
    explicit TStatusWindowScan(TStatusWindow& Window)
        : FWindow(Window)
    {
    }
    void SetStatus(const QString& Text) override;
    void SetInfo(const QString& Text) override;
    bool Stopped() override;
    void ProcessMessages() override;

private:
    TStatusWindow& FWindow;
};
