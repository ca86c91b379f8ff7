#pragma once
// A list of strings from which the user picks one or several entries and
// which, by the caller's options, the user may extend, edit, reorder, clear
// and reset to a default.
#include "DialogBase.h"
#include "StringUtils.h"

#include <QChar>
#include <QStringList>

#include <functional>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

// Options (bits of TSelectOptions).
enum TSelectOption : unsigned {
    soPrompt = 1 << 0, // the "Prompt" button, which ends the dialog with mrYes
    soEdit = 1 << 1, // add, remove, change, default; the caller's list receives the edits
    soOrder = 1 << 2, // move entries up and down
    soMulti = 1 << 3, // several entries can be chosen; the answer joins them with "|"
    soDelAll = 1 << 4, // "Remove all" in the edit group
    soNoConfirm = 1 << 5 // removing, clearing and resetting ask nothing
};
using TSelectOptions = unsigned;

// The caller's check of a new or changed entry; empty: every entry is valid.
using TCheckEntry = std::function<bool(const QString& AText)>;

class TSelectFromListDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TSelectFromListDialog(QWidget* Parent = nullptr);

    // Titel: caption; Desc: prompt above the list (and of the entry
    // dialogs); Hint: text below the move group; ACols: list columns (0 =
    // one); Convert: case change of every entry after OK; Default: the
    // default entries as delimited text (empty hides "Default"); SList: the
    // entries (written back with soEdit); AText: in the entry to preselect,
    // out the answer. mrOk, mrYes (Prompt) or mrCancel; on mrCancel neither
    // SList nor AText changes.
    TModalResult Execute(const QPoint& APos, const QString& Titel, const QString& Desc, const QString& Hint,
        TSelectOptions Options, int ACols, TTextChange Convert, const QString& Default, QStringList& SList,
        QString& AText, bool ShowCancel, const TCheckEntry& CheckEntry);

    // Execute with Cancel shown; true unless cancelled.
    bool Select(const QPoint& APos, const QString& Titel, const QString& Desc, const QString& Hint,
        TSelectOptions Options, int ACols, TTextChange Convert, const QString& Default, QStringList& SList,
        QString& AText, bool ShowCancel, const TCheckEntry& CheckEntry);
    // Chooses from the entries of the delimited text ListText (sorted, no
    // options) and writes the list back sorted and quoted; the chosen entry
    // itself is not returned.
    bool Select(const QPoint& APos, const QString& Titel, const QString& Desc, const QString& Hint, int ACols,
        TTextChange Convert, const QString& Default, QString& ListText, QChar ADel, QChar AQuote);
    // Chooses one entry, with the "Prompt" button when Prompt is set.
    TModalResult Select(const QPoint& APos, const QString& Titel, const QString& Desc, const QString& Hint,
        bool Prompt, QStringList& SList, QString& AText);
    // Shows the entries for reading (no Cancel button).
    void Show(const QPoint& APos, const QString& Titel, const QString& Desc, const QString& Hint, int ACols,
        const QStringList& SList);

    QWidget* paList;
    QLabel* lbDesc;
    QListWidget* lbxStringList;
    QWidget* paEdit;
    QGroupBox* gbxEdit;
    QPushButton* btnInsert;
    QPushButton* btnDelete;
    QPushButton* btnEdit;
    QPushButton* btnDefault;
    QPushButton* btnDelAll;
    QGroupBox* gbxMove;
    QPushButton* UpBtn;
    QPushButton* DownBtn;
    QLabel* lbHint;
    QPushButton* btnPrompt;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;

protected:
    void resizeEvent(QResizeEvent* Event) override;

private:
    void btnInsertClick();
    void btnEditClick();
    void btnDeleteClick();
    void btnDelAllClick();
    void btnDefaultClick();
    void UpBtnClick();
    void DownBtnClick();
    void lbxStringListDblClick();
    // Asks unless FNoConfirm.
    bool confirm(QPushButton* Button, const QString& Question);
    // The caller's check; an invalid text is reported.
    bool checkEntry(const QString& Text);
    void moveSelected(int Delta);
    void setColumns();

    bool FEdit = false;
    bool FNoConfirm = false;
    int FCols = 0;
    QString DefDelimitedText;
    TCheckEntry FCheckEntry;
};

// Creates the dialog, runs Select with Cancel shown and no check, frees it.
bool SelectFromList(const QPoint& APos, const QString& Titel, const QString& Desc, const QString& Hint,
    TSelectOptions Options, int ACols, TTextChange Convert, const QString& Default, QStringList& SList,
    QString& AText);

// A delimited text as the class library's string lists read it: items are
// separated by Delim or, outside quotes, by blanks; an item in Quote may
// hold both, a doubled Quote standing for one.
QStringList ReadDelimitedText(const QString& Text, QChar Delim, QChar Quote);
// The reverse: items holding Delim, Quote or a blank (or any character up to
// a blank) are quoted.
QString MakeDelimitedText(const QStringList& List, QChar Delim, QChar Quote);
