/*
 * Keeps most-recently-used string lists, optionally paired with objects, and mirrors them into
 * menus, an external string list and INI sections. THistoryList holds parallel FStrings and
 * FObjects; every change first strips the menu items and appended strings it generated, then
 * changes the lists, then rebuilds both from the new entries. Menu items are numbered in hex, and
 * a click is turned back into an entry by parsing that number from the caption. THistoryCombo
 * shows such a list as its items, rebuilds them with signals blocked after each change, and on
 * leaving the field records whether the text changed and, with AutoUpdate, adds it to the history.
 */
#include "HListBox.h"

#include "ExtSysUtils.h"
#include "FileNames.h"
#include "IniFileUtils.h"
#include "ListUtils.h"
#include "ShowMessageDlg.h"

#include <QAction>
#include <QActionGroup>
#include <QCompleter>
#include <QFileInfo>
#include <QFocusEvent>
#include <QMenu>
#include <QVariant>

namespace {

// A lone blank cannot be kept in the settings file, so it is written as the stored marker.
const QString blankEntry = QStringLiteral(" ");
const QString blankStored = QStringLiteral("?");

} // namespace

// ---------------------------------------------------------------- THistoryList

THistoryList::THistoryList() = default;

THistoryList::~THistoryList()
{
    removeMenu();
}

int THistoryList::IndexOf(const QString& S) const
{
    // The match uses FCase, so a case-insensitive list finds "ABC" for "abc".
    for (int i = 0; i < Count(); ++i)
        if (FStrings[i].compare(S, FCase) == 0)
            return i;
    return -1;
}

void THistoryList::AddString(const QString& S)
{
    if (!S.isEmpty())
        insertEntry(S, nullptr);
}

void THistoryList::AddStringObject(const QString& S, QObject* AObject)
{
    if (!S.isEmpty())
        insertEntry(S, AObject);
}

void THistoryList::insertEntry(const QString& S, QObject* AObject)
{
    // The lookup and removeMenu run before the lists change: removeMenu maps the checked menu item
    // to its entry by the old indexes.
    const int i = IndexOf(S);
    removeMenu();
    if (i >= 0) {
        FStrings.removeAt(i);
        FObjects.removeAt(i);
    }
    // Prepending makes the entry the newest; a repeated entry is moved to the top rather than
    // duplicated.
    FStrings.prepend(S);
    FObjects.prepend(AObject);
    // At most one entry is over capacity after a prepend, so dropping the last one suffices.
    if (Count() > FMaxLen) {
        FStrings.removeLast();
        FObjects.removeLast();
    }
    buildMenu();
    refreshStrList();
}

void THistoryList::RemString(const QString& S)
{
    const int i = IndexOf(S);
    removeMenu();
    if (i >= 0) {
        FStrings.removeAt(i);
        FObjects.removeAt(i);
    }
    buildMenu();
    refreshStrList();
}

void THistoryList::ClearAll()
{
    removeMenu();
    removeStrList();
    FStrings.clear();
    FObjects.clear();
}

bool THistoryList::SelectMenuItem(const QString& S)
{
    const int i = IndexOf(S);
    if (i < 0 || !FMenu)
        return false;
    const QList<QAction*> items = FMenu->actions();
    // Entry i sits behind the menu's own items and the separator: with 3 items already in the
    // menu, entry 0 is action 4.
    QAction* a = items.value(i + MenuSizeBefore + SeparatorCount);
    if (!a)
        return false;
    a->setCheckable(true);
    a->setChecked(true);
    return true;
}

void THistoryList::LoadFromIni(const TMemIniFile& IniFile, const QString& IniSection)
{
    FStrings = ReadHistoryEntries(IniFile, IniSection, FMaxLen);
    // Loaded entries carry no objects; FObjects must stay as long as FStrings.
    FObjects = QList<QObject*>(FStrings.size(), nullptr);
}

void THistoryList::LoadFromIni(const QString& IniName, const QString& IniSection)
{
    const TMemIniFile ini(IniName);
    LoadFromIni(ini, IniSection);
}

void THistoryList::SaveToIni(TMemIniFile& IniFile, const QString& IniSection, bool Erase)
{
    // The lone blank is replaced in the list itself, not just in the written copy.
    for (QString& s : FStrings)
        if (s == blankEntry)
            s = blankStored;
    WriteHistoryEntries(IniFile, IniSection, FStrings, Erase);
}

void THistoryList::SaveToIni(const QString& IniName, const QString& IniSection, bool Erase)
{
    const std::unique_ptr<TMemIniFile> ini = OpenIniForUpdate(IniName);
    SaveToIni(*ini, IniSection, Erase);
    // The section is only changed in memory until UpdateFile writes the file.
    ini->UpdateFile();
}

void THistoryList::AssignList(const QStringList& AList)
{
    // Only the first MaxLen strings are taken, i.e. the newest ones.
    FStrings = AList.mid(0, FMaxLen);
    FObjects = QList<QObject*>(FStrings.size(), nullptr);
}

void THistoryList::SetMaxLen(int Value)
{
    // Out-of-range values, including 0 and negatives, leave the capacity unchanged.
    if (Value < 1 || Value > MaxHistoryLength)
        return;
    FMaxLen = Value;
    while (Count() > FMaxLen) {
        FStrings.removeLast();
        FObjects.removeLast();
    }
}

void THistoryList::SetMenu(QMenu* Menu)
{
    removeMenu();
    FMenu = Menu;
    SeparatorCount = 0;
    // The actions Menu already has are counted so that removeMenu strips only the generated ones
    // behind them.
    MenuSizeBefore = Menu ? static_cast<int>(Menu->actions().size()) : 0;
    buildMenu();
}

void THistoryList::SetStrList(QStringList* List)
{
    removeStrList();
    FList = List;
    // The strings List already holds are counted so that removeStrList cuts back to them.
    ListSizeBefore = List ? static_cast<int>(List->size()) : 0;
    fillStrList();
}

void THistoryList::SetShowHotKeys(bool Value)
{
    if (Value == FShowHotKeys)
        return;
    FShowHotKeys = Value;
    removeMenu();
    buildMenu();
}

void THistoryList::SetRadioMenu(bool Value)
{
    if (Value == FRadioMenu)
        return;
    FRadioMenu = Value;
    removeMenu();
    buildMenu();
}

QString THistoryList::MenuCaption(int Index) const
{
    // The number is hex, so index 9 gives "A text" and index 15 gives "10 text".
    QString caption = QString::number(Index + 1, 16).toUpper() + u' ' + FStrings.value(Index);
    if (!FShowHotKeys)
        caption.replace(u'&', QStringLiteral("&&"));
    return caption;
}

void THistoryList::removeMenu()
{
    FCheckedItem.clear();
    if (FMenu) {
        QList<QAction*> items = FMenu->actions();
        // Actions are taken from the end down to the menu's own items, so the separator goes too.
        while (items.size() > MenuSizeBefore) {
            QAction* a = items.takeLast();
            if (a->isChecked())
                FCheckedItem
                    = FStrings.value(static_cast<int>(items.size()) - MenuSizeBefore - SeparatorCount);
            FMenu->removeAction(a);
            delete a;
        }
    }
    SeparatorCount = 0;
    // FGroup is a QPointer, so a group already freed reads as null here.
    delete FGroup;
    if (FMenu2)
        for (QAction* a : FMenu2->actions()) {
            FMenu2->removeAction(a);
            delete a;
        }
}

void THistoryList::buildMenu()
{
    if (!FMenu)
        return;
    if (MenuSizeBefore > 0) {
        FMenu->addSeparator();
        SeparatorCount = 1;
    }
    auto connectClick = [this](QAction* a) {
        // The action is the connection's context, so the connection ends when removeMenu deletes
        // the action.
        QObject::connect(a, &QAction::triggered, a, [this, a] {
            // No exception may leave a menu's click.
            try {
                ItemClick(a);
            } catch (const Exception& e) {
                ErrorDialog(e.Message());
            }
        });
    };
    if (FRadioMenu) {
        FGroup = new QActionGroup(FMenu);
        FGroup->setExclusive(true);
    }
    for (int i = 0; i < Count(); ++i) {
        auto* a = new QAction(MenuCaption(i), FMenu);
        a->setCheckable(FRadioMenu);
        // The check mark is restored from the text captured in removeMenu, so it follows the entry
        // to its new position.
        a->setChecked(FRadioMenu && FStrings[i] == FCheckedItem);
        if (FGroup)
            FGroup->addAction(a);
        connectClick(a);
        FMenu->addAction(a);
    }
    if (!FMenu2)
        return;
    for (QAction* a : FMenu2->actions()) {
        FMenu2->removeAction(a);
        delete a;
    }
    const QList<QAction*> items = FMenu->actions();
    // The copy starts at the separator, so the second menu mirrors the generated part, separator
    // included.
    for (qsizetype i = MenuSizeBefore; i < items.size(); ++i) {
        const QAction* src = items[i];
        auto* a = new QAction(src->text(), FMenu2);
        a->setSeparator(src->isSeparator());
        a->setShortcut(src->shortcut());
        a->setCheckable(src->isCheckable());
        a->setChecked(src->isChecked());
        a->setEnabled(src->isEnabled());
        a->setVisible(src->isVisible());
        a->setToolTip(src->toolTip());
        a->setStatusTip(src->statusTip());
        if (!a->isSeparator())
            connectClick(a);
        FMenu2->addAction(a);
    }
}

void THistoryList::ItemClick(QAction* Sender)
{
    if (!Sender)
        return;
    Sender->setChecked(true);
    QString number = Sender->text().section(u' ', 0, 0);
    const qsizetype amp = number.indexOf(u'&');
    // Only the first ampersand is dropped before the number is parsed.
    if (amp >= 0)
        number.remove(amp, 1);
    bool ok = false;
    const int n = number.toInt(&ok, 16);
    if (!ok)
        throw EConvertError(TryFormat(QStringLiteral("'%s' is not a valid integer value"), { number }));
    // A caption number of 0 or less is ignored.
    if (n <= 0)
        return;
    // OnAutoItemClick takes precedence; OnAutoItemClickIndex is used only when the first is unset.
    if (OnAutoItemClick) {
        if (n > Count())
            throw Exception(TryFormat(QStringLiteral("List index out of bounds (%d)"), { n - 1 }));
        // Captions start at 1, so number n stands for entry n - 1.
        OnAutoItemClick(FMenu, FStrings[n - 1]);
    } else if (OnAutoItemClickIndex) {
        OnAutoItemClickIndex(FMenu, n - 1);
    }
}

void THistoryList::removeStrList()
{
    if (!FList)
        return;
    // Only the strings appended behind the list's own strings are removed.
    while (FList->size() > ListSizeBefore)
        FList->removeLast();
}

void THistoryList::fillStrList()
{
    if (FList)
        *FList += FStrings;
}

void THistoryList::refreshStrList()
{
    removeStrList();
    fillStrList();
}

// ---------------------------------------------------------------- THistoryCombo

THistoryCombo::THistoryCombo(QWidget* Parent)
    : QComboBox(Parent)
{
    // The combo is editable so its text can be typed as well as picked from the history.
    setEditable(true);
    // The history list is the master copy: Enter does not add items.
    setInsertPolicy(QComboBox::NoInsert);
    // Leaving the field must not swap the typed spelling for an item's.
    completer()->setCaseSensitivity(Qt::CaseSensitive);
    // The list starts empty, so the combo starts without a drop-down button.
    applyStyle(csSimple);
}

THistoryCombo::~THistoryCombo()
{
    // Without both names there is nowhere to save the list.
    if (FIniFileName.isEmpty() || FIniSection.isEmpty())
        return;
    try {
        FHistoryList.SaveToIni(FIniFileName, FIniSection, FEraseSection);
    } catch (...) {
        // A destructor must not raise; the list is simply not kept.
    }
}

void THistoryCombo::LoadFromIni(const QString& IniName, const QString& IniSection)
{
    FIniFileName = IniName;
    FIniSection = IniSection;
    // The names are kept before this check so the destructor can save even to a file that does not
    // exist yet.
    if (!NameExists(IniName) || IniSection.isEmpty())
        return;
    FHistoryList.LoadFromIni(IniName, IniSection);
    UpdateList();
}

void THistoryCombo::LoadFromIni(const TMemIniFile& IniFile, const QString& IniSection)
{
    FHistoryList.LoadFromIni(IniFile, IniSection);
    UpdateList();
}

void THistoryCombo::SaveToIni(TMemIniFile& IniFile, const QString& IniSection, bool Erase)
{
    FHistoryList.SaveToIni(IniFile, IniSection, Erase);
}

void THistoryCombo::Loaded()
{
    if (FIniFileName.isEmpty() || FIniSection.isEmpty())
        return;
    FHistoryList.LoadFromIni(FIniFileName, FIniSection);
    UpdateList();
}

void THistoryCombo::AssignList(const QStringList& AList)
{
    FHistoryList.AssignList(AList);
    UpdateList();
}

void THistoryCombo::UpdateList()
{
    // clear() also empties the edit text, so the text is saved first and restored below.
    const QString text = currentText();
    {
        // Blocking signals keeps the clear and refill from reporting index and text changes to
        // listeners.
        const QSignalBlocker block(this);
        clear();
        for (int i = 0; i < FHistoryList.Count(); ++i)
            addItem(FHistoryList[i], QVariant::fromValue(FHistoryList.Objects(i)));
        applyStyle(FHistoryList.Count() == 0 || FReadOnly ? csSimple : csDropDown);
        // No item is chosen, so the restored text is not replaced by an item's text.
        setCurrentIndex(-1);
        setEditText(text);
    }
}

void THistoryCombo::applyStyle(TComboStyle Style)
{
    FStyle = Style;
    // Qt has no combo box without a drop-down button: the simple style is an
    // edit field whose button is hidden.
    setStyleSheet(Style == csSimple ? ComboWithoutButtonStyle() : QString());
}

void THistoryCombo::AddItem(const QString& S)
{
    FHistoryList.AddString(S);
    UpdateList();
}

void THistoryCombo::AddItemObject(const QString& S, QObject* AObject)
{
    FHistoryList.AddStringObject(S, AObject);
    UpdateList();
}

void THistoryCombo::DeleteItem(const QString& S)
{
    FHistoryList.RemString(S);
    UpdateList();
}

int THistoryCombo::FindItem(const QString& AText) const
{
    for (int i = 0; i < FHistoryList.Count(); ++i)
        if (FHistoryList[i].startsWith(AText, FHistoryList.CaseSensitivity()))
            return i;
    return -1;
}

void THistoryCombo::SetReadOnly(bool Value)
{
    if (Value == FReadOnly)
        return;
    FReadOnly = Value;
    UpdateList();
}

namespace {

// Opening the drop-down list or switching windows neither enters nor leaves
// the control.
bool movesFocus(const QFocusEvent* Event)
{
    // Focus moving to the combo's own popup or to another window is not treated as entering or
    // leaving.
    return Event->reason() != Qt::PopupFocusReason && Event->reason() != Qt::ActiveWindowFocusReason;
}

} // namespace

void THistoryCombo::focusInEvent(QFocusEvent* Event)
{
    if (movesFocus(Event))
        DoEnter();
    QComboBox::focusInEvent(Event);
}

void THistoryCombo::focusOutEvent(QFocusEvent* Event)
{
    // The base handler runs first, so DoExit sees the text as the base class left it.
    QComboBox::focusOutEvent(Event);
    if (movesFocus(Event))
        DoExit();
}

void THistoryCombo::DoEnter()
{
    // While Modified is still set, the earlier baseline is kept and not replaced by the current
    // text.
    if (!FModified)
        FSaveText = currentText();
}

void THistoryCombo::DoExit()
{
    const QString text = currentText();
    FModified = text.compare(FSaveText, FHistoryList.CaseSensitivity()) != 0;
    if (FAutoUpdate) {
        // An empty text is ignored by AddString; a repeated text moves to the top of the history.
        FHistoryList.AddString(text);
        UpdateList();
    }
}
