#pragma once
// Most-recently-used lists (histories) kept in INI sections, string lists and
// combo boxes. Entry i of a history is the key Prefix + i (Prefix "History"
// when empty), entry 0 the newest. With Convert, a double quote of an entry
// is stored as "#" and every "#" read comes back as a double quote.
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

class QComboBox;
class TMemIniFile;

// The default greatest length of a history.
constexpr int DefaultHistoryCount = 50;

// Reads up to DefaultHistoryCount entries of the section into List (empty
// values are skipped, missing keys do not end the list). A missing section
// leaves List unchanged. The file is only read.
void LoadHistory(
    const QString& FileName, const QString& Section, const QString& Prefix, QStringList& List, bool Convert);
// As LoadHistory for the combo's items with the default prefix and up to Max
// entries (Max < 0: the combo's visible item count); then item 0 is selected
// and the combo gets its history look (see AddComboHistoryItem).
void LoadComboHistory(
    const QString& FileName, const QString& Section, QComboBox* Combo, int Max, bool Convert);
// Writes the first min(Max, count) entries into the open IniFile; with Erase
// the section is dropped first, so no older entries stay behind.
void WriteHistory(TMemIniFile& IniFile, const QString& Section, const QString& Prefix, bool Erase,
    const QStringList& List, int Max, bool Convert);
// Opens the file (keeping its encoding), WriteHistory with
// DefaultHistoryCount entries and writes it; raises EWriteError.
void SaveHistory(const QString& FileName, const QString& Section, const QString& Prefix, bool Erase,
    const QStringList& List, bool Convert);
// As SaveHistory for the combo's items, at most Max entries (Max < 0: the
// combo's visible item count).
void SaveComboHistory(
    const QString& FileName, const QString& Section, bool Erase, QComboBox* Combo, int Max, bool Convert);

// Most-recently-used insert: an empty Text changes nothing; a Text already in
// List moves to the top and takes the new letter case; a new Text goes to the
// top, and the last entry is dropped first when List already holds Max
// entries. Texts match ignoring letter case unless Cs says otherwise: folder
// and file names differ by case, so histories of paths match exactly.
void AddToHistory(
    QStringList& List, const QString& Text, int Max, Qt::CaseSensitivity Cs = Qt::CaseInsensitive);
void AddHistoryItem(QStringList& List, const QString& Text);
// AddToHistory on the combo's items with its visible item count as Max and
// the combo's history case; then item 0 is selected and the combo gets its
// history look. Qt has no combo box style without a drop-down button, so the
// closest look is used: the combo is always editable, and its drop-down
// button is hidden while it holds at most one item (the arrow would open an
// empty or one-line list).
void AddComboHistoryItem(QComboBox* Combo, const QString& Text);
// The style sheet of an editable combo box with nothing to drop down: an edit
// field without a button. Styling the box itself makes the style sheet draw
// all of it; hiding only the arrow leaves an empty button box.
QString ComboWithoutButtonStyle();
// How the combo's history matches its entries (ignoring case unless set):
// a combo of paths is set to Qt::CaseSensitive once, and its completion then
// never swaps the typed spelling for an entry's either.
void SetComboHistoryCase(QComboBox* Combo, Qt::CaseSensitivity Cs);
Qt::CaseSensitivity ComboHistoryCase(const QComboBox* Combo);

// A string list whose entries may carry an object, as the class library's
// string lists do: the object is the second member of each pair (a raw
// owning pointer or a std::unique_ptr).
template <class T> using TStringObjectList = std::vector<std::pair<QString, T>>;

// Frees the object of every entry and sets its slot to none; the strings stay.
template <class T> void FreeListObjects(TStringObjectList<T>& List)
{
    for (auto& entry : List) {
        if constexpr (std::is_pointer_v<T>)
            delete entry.second;
        entry.second = nullptr;
    }
}
