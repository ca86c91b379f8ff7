#pragma once
// The list of one folder (a profile's mail folder): its files and folders
// with size, kind and time, sorted; folders open with a double-click and
// "One directory up" goes back, never above the folder the list was opened
// on (and never through a link, which may lead anywhere). A name can be
// changed in place only while the rename check allows it: a live
// Thunderbird profile must not change under Thunderbird.
#include "DialogBase.h"
#include "ShellDirDlg.h"

#include <QFileSystemModel>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;
class QTreeView;

// Asked when the list opens and again before each rename: true when names
// may change now.
using TRenameCheck = std::function<bool()>;

// The list's model: renames go through the check and never replace an
// existing entry; refusals are reported.
class TFileListModel : public TFileSystemModel {
    Q_OBJECT
public:
    explicit TFileListModel(QObject* Parent = nullptr);
    void SetRenameCheck(TRenameCheck Check) { FCheck = std::move(Check); }
    bool setData(const QModelIndex& Index, const QVariant& Value, int Role = Qt::EditRole) override;

private:
    TRenameCheck FCheck;
};

// The width of the first column, in the units of SetColumnWidths, for a
// client width (pixels) at Dpi pixels per inch: the others keep theirs.
int FirstColumnWidth(int ClientWidth, int Dpi);

class TShowFilesDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TShowFilesDialog(QWidget* Parent = nullptr);

    // Rename check of the next Show; none: names never change.
    void SetRenameCheck(TRenameCheck Check) { FCheck = std::move(Check); }
    // Lists Dir modally under ATitle ("Show files" when empty); a missing
    // folder is reported instead.
    void Show(const QString& ATitle, const QString& Dir);
    // The folder listed now.
    QString CurrentDir() const;
    // Column widths in average characters of the list's font at 96 dpi.
    void SetColumnWidths(int W1, int W2, int W3, int W4);

    QLabel* pnTop;
    QWidget* pnBottom;
    QPushButton* OKBtn;
    QTreeView* lvFiles;
    QToolButton* btnDirUp;
    // The folder the dialog was opened on, with trailing '/'.
    QString RootName;

    void btnDirUpClick();
    void lvFilesDblClick(const QModelIndex& Index);

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void setListed(const QString& Dir);
    bool belowRoot(const QString& Dir) const;

    TFileListModel* FModel;
    TRenameCheck FCheck;
};

// Creates the dialog, lists Dir, frees it. Names can change while
// CanRename says so.
void ShowFiles(const QString& ATitle, const QString& Dir, TRenameCheck CanRename = {});
