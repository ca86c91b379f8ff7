#pragma once
// A one-line text input in a combo box that can offer earlier entries and a
// character table.
#include "DialogBase.h"

#include <QStringList>

class QComboBox;
class QLabel;
class QPushButton;

class TInputTextDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TInputTextDialog(QWidget* Parent = nullptr);
    // Writes the entry history back when the dialog was loaded from a file.
    ~TInputTextDialog() override;

    // True and the edited text in AText after OK; AText unchanged otherwise.
    // After OK the text heads the combo box's entries.
    bool Execute(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowTable,
        const QString& AFontName, QString& AText);
    // Fills the entries from a history section of a settings file; the
    // destructor writes them back there.
    void LoadFromIni(const QString& AIniName, const QString& AIniSection);

    QLabel* Descriptor;
    QComboBox* TextFeld;
    QPushButton* CharTabBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    bool FormKeyDown(QKeyEvent* Event) override;
    void resizeEvent(QResizeEvent* Event) override;

private:
    void CharTabBtnClick();
    void setComboLook();

    QString FIniName;
    QString FIniSection;
    int defWidth;
};

// Goes through the dialog service. With AList, the combo box offers its
// entries (sorted with Sorted) and AList receives them after OK, the new
// text first.
bool InputTextHistory(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowTable,
    const QString& AFontName, QStringList* AList, bool Sorted, QString& AText);
bool InputText(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowTable, QString& AText);
// Shows the real dialog.
bool RunInputTextDialog(const QPoint& APos, const QString& Titel, const QString& Desc, bool ShowTable,
    const QString& AFontName, QStringList* AList, bool Sorted, QString& AText);
