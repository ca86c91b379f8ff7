/*
 * Loads, saves and updates most-recently-used histories, both for plain string lists and for combo
 * boxes whose items are the list. The combo functions copy the items out with comboItems, change
 * the copy with loadEntries or AddToHistory, write it back with signals blocked and then restyle
 * the combo in showHistory. The combo's case rule lives in a dynamic property, so
 * SetComboHistoryCase has to run before items are added for matching to be exact.
 */
#include "ListUtils.h"

#include "IniFileUtils.h"

#include <QComboBox>
#include <QCompleter>

#include <algorithm>

namespace {

const QString defaultPrefix = QStringLiteral("History");
// The combo's history matches exactly (set by SetComboHistoryCase).
const char* const historyCaseProperty = "lvHistoryCaseSensitive";

// An empty prefix falls back to "History", so the loader and the writer agree on key names.
QString prefixOrDefault(const QString& prefix)
{
    return prefix.isEmpty() ? defaultPrefix : prefix;
}

// The history of a section into List; a missing section leaves List alone.
void loadEntries(const TMemIniFile& ini, const QString& section, const QString& prefix, QStringList& list,
    int max, bool convert)
{
    // The list is cleared only after the section is found, so a combo keeps its current items when
    // the file holds no history.
    if (!ini.SectionExists(section))
        return;
    list.clear();
    const QString p = prefixOrDefault(prefix);
    // Reads the keys Prefix0 to Prefix(max-1). An empty or missing key is skipped and later keys
    // still load: with max 3 and only History2 set, the list gets one entry.
    for (int i = 0; i < max; ++i) {
        QString value = ini.ReadString(section, p + QString::number(i), QString());
        if (value.isEmpty())
            continue;
        if (convert)
            value.replace(u'#', u'"');
        list << value;
    }
}

QStringList comboItems(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

int comboMax(const QComboBox* combo, int max)
{
    return max < 0 ? combo->maxVisibleItems() : max;
}

// Item 0 selected; editable, with the drop-down button only when there is
// more than one item to choose from.
void showHistory(QComboBox* combo)
{
    combo->setEditable(true);
    // Becoming editable gives the combo a new completer; a path history's
    // completes exactly, other combos keep what their form chose.
    if (QCompleter* c = combo->completer(); c && ComboHistoryCase(combo) == Qt::CaseSensitive)
        c->setCaseSensitivity(Qt::CaseSensitive);
    if (combo->count() > 0)
        combo->setCurrentIndex(0);
    // An empty style sheet takes the button-less look away again once a second item arrives.
    combo->setStyleSheet(combo->count() > 1
            ? QString()
            : ComboWithoutButtonStyle());
}

void setComboItems(QComboBox* combo, const QStringList& items)
{
    // Blocking signals keeps the clear and the refill from reporting index changes to the form.
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(items);
}

} // namespace

void LoadHistory(
    const QString& FileName, const QString& Section, const QString& Prefix, QStringList& List, bool Convert)
{
    loadEntries(TMemIniFile(FileName), Section, Prefix, List, DefaultHistoryCount, Convert);
}

void LoadComboHistory(
    const QString& FileName, const QString& Section, QComboBox* Combo, int Max, bool Convert)
{
    if (Combo == nullptr)
        return;
    QStringList items = comboItems(Combo);
    loadEntries(TMemIniFile(FileName), Section, QString(), items, comboMax(Combo, Max), Convert);
    setComboItems(Combo, items);
    showHistory(Combo);
}

void WriteHistory(TMemIniFile& IniFile, const QString& Section, const QString& Prefix, bool Erase,
    const QStringList& List, int Max, bool Convert)
{
    const QString p = prefixOrDefault(Prefix);
    if (Erase)
        IniFile.EraseSection(Section);
    // A Max of 0 or below writes nothing. Without Erase, keys at or above n that an earlier,
    // longer save wrote stay in the section.
    const int n = std::min<qsizetype>(Max, List.size());
    for (int i = 0; i < n; ++i) {
        QString value = List[i];
        if (Convert)
            value.replace(u'"', u'#');
        IniFile.WriteString(Section, p + QString::number(i), value);
    }
}

void SaveHistory(const QString& FileName, const QString& Section, const QString& Prefix, bool Erase,
    const QStringList& List, bool Convert)
{
    TMemIniFile ini(FileName);
    WriteHistory(ini, Section, Prefix, Erase, List, DefaultHistoryCount, Convert);
    ini.UpdateFile();
}

void SaveComboHistory(
    const QString& FileName, const QString& Section, bool Erase, QComboBox* Combo, int Max, bool Convert)
{
    if (Combo == nullptr)
        return;
    TMemIniFile ini(FileName);
    WriteHistory(ini, Section, QString(), Erase, comboItems(Combo), comboMax(Combo, Max), Convert);
    ini.UpdateFile();
}

void AddToHistory(QStringList& List, const QString& Text, int Max, Qt::CaseSensitivity Cs)
{
    if (Text.isEmpty())
        return;
    // Finds the first entry equal to Text under Cs; k stays -1 when Text is new.
    qsizetype k = -1;
    for (qsizetype i = 0; i < List.size() && k < 0; ++i)
        if (List[i].compare(Text, Cs) == 0)
            k = i;
    if (k < 0) {
        // An empty list still gets Text, even when Max is 0 or less. A list longer than Max loses
        // only one entry here.
        if (List.size() >= Max && !List.isEmpty())
            List.removeLast();
        List.prepend(Text);
        return;
    }
    // For example, ["a","B","c"] with Text "b" ignoring case gives k 1. The entry moves to the
    // front and is then overwritten, giving ["b","a","c"].
    if (k > 0)
        List.move(k, 0);
    List[0] = Text;
}

void AddHistoryItem(QStringList& List, const QString& Text)
{
    AddToHistory(List, Text, DefaultHistoryCount);
}

void AddComboHistoryItem(QComboBox* Combo, const QString& Text)
{
    if (Combo == nullptr)
        return;
    QStringList items = comboItems(Combo);
    AddToHistory(items, Text, Combo->maxVisibleItems(), ComboHistoryCase(Combo));
    setComboItems(Combo, items);
    showHistory(Combo);
}

void SetComboHistoryCase(QComboBox* Combo, Qt::CaseSensitivity Cs)
{
    if (Combo == nullptr)
        return;
    // ComboHistoryCase reads the property back, and AddComboHistoryItem uses it on every insert.
    Combo->setProperty(historyCaseProperty, Cs == Qt::CaseSensitive);
    if (QCompleter* c = Combo->completer())
        c->setCaseSensitivity(Cs);
}

Qt::CaseSensitivity ComboHistoryCase(const QComboBox* Combo)
{
    // A null combo, or one never set, matches ignoring case.
    return Combo && Combo->property(historyCaseProperty).toBool() ? Qt::CaseSensitive : Qt::CaseInsensitive;
}

QString ComboWithoutButtonStyle()
{
    return QStringLiteral("QComboBox { padding-right: 0px; }"
                          " QComboBox::drop-down { width: 0px; border: none; }"
                          " QComboBox::down-arrow { image: none; width: 0px; }");
}
