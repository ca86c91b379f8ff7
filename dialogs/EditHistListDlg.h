#pragma once
// Lets the user remove, edit and reorder the entries of a history list (the
// items of a history combo box, the backup groups of the starter program).
// Entries may carry objects; the objects of removed entries are freed only
// when the user confirms with OK.
#include "DialogBase.h"
#include "ListUtils.h"

#include <QList>
#include <QStringList>

#include <type_traits>
#include <utility>
#include <vector>

class QGroupBox;
class QLabel;
class QListWidget;
class QToolButton;

class TEditHistListDialog : public TLvDialog {
    Q_OBJECT
public:
    explicit TEditHistListDialog(QWidget* Parent = nullptr);

    // Shows Entries; AIndex preselects an entry (none when outside the
    // list). True on OK: Order then holds, for each remaining entry in its
    // new order, its index in Entries, and Texts its (possibly edited) text;
    // AIndex becomes the current entry (with AEdit) or the new place of the
    // preselected one (-1 when it was removed). False on Cancel, nothing
    // changed.
    bool Execute(const QPoint& APos, const QString& Titel, const QString& Desc, const QStringList& Entries,
        bool ADelete, bool AEdit, int& AIndex, QList<int>& Order, QStringList& Texts);

    QLabel* lbDesc;
    QListWidget* lbxStringList;
    QPushButton* btnEdit;
    QPushButton* btnDelete;
    QGroupBox* gbxMove;
    QToolButton* UpBtn;
    QToolButton* DownBtn;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
    // The entries removed during this run, as indexes into Entries.
    QList<int> DelList;

private:
    void btnDeleteClick();
    void btnEditClick();
    void UpBtnClick();
    void DownBtnClick();
    QList<int> selectedRows() const;
    void moveRow(int From, int To);
    void reselect(const QList<int>& Rows, int Current);
};

// Creates the dialog, runs it and frees it (see TEditHistListDialog::Execute).
bool RunEditHistoryList(const QPoint& APos, const QString& Titel, const QString& Desc,
    const QStringList& Entries, bool ADelete, bool AEdit, int& AIndex, QList<int>& Order, QStringList& Texts);

// True on OK, HList then holding the remaining entries in their new order;
// false leaves HList as it was.
bool EditHistoryList(const QPoint& APos, const QString& Titel, const QString& Desc, QStringList& HList,
    bool ADelete, bool AEdit, int& AIndex);

// The same for entries with objects: the objects move with their entries,
// and those of removed entries are freed after OK (raw pointers are
// deleted, owning pointers released).
template <class T>
bool EditHistoryList(const QPoint& APos, const QString& Titel, const QString& Desc,
    TStringObjectList<T>& HList, bool ADelete, bool AEdit, int& AIndex)
{
    QStringList texts;
    for (const auto& entry : HList)
        texts << entry.first;
    QList<int> order;
    QStringList result;
    if (!RunEditHistoryList(APos, Titel, Desc, texts, ADelete, AEdit, AIndex, order, result))
        return false;
    TStringObjectList<T> kept;
    kept.reserve(order.size());
    std::vector<bool> used(HList.size(), false);
    for (int k = 0; k < order.size(); ++k) {
        kept.emplace_back(result[k], std::move(HList[order[k]].second));
        used[order[k]] = true;
    }
    for (std::size_t i = 0; i < HList.size(); ++i)
        if (!used[i]) {
            if constexpr (std::is_pointer_v<T>)
                delete HList[i].second;
        }
    HList = std::move(kept);
    return true;
}

// EditHistoryList without editing and without a preselected entry: the user
// removes and reorders entries.
bool DeleteHistoryItems(const QPoint& APos, const QString& Titel, const QString& Desc, QStringList& HList);
