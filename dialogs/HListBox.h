#pragma once
// Most-recently-used lists: THistoryList keeps the newest entry at index 0,
// moves an entry added again to the top and never holds more than MaxLen
// entries; it can mirror its entries as numbered items of a menu (with a
// copy in a second menu) and append them to another string list, and it
// reads and writes them as the keys "History0", "History1", ... of one INI
// section. THistoryCombo is an editable combo box whose items are such a
// list, loaded from and written back to a settings file.
//
// Entries match without regard to letter case, or exactly for a history of
// paths (SetCaseSensitivity). An entry that is exactly one blank is stored as
// "?" (a settings file cannot keep a lone blank).
#include <QActionGroup>
#include <QComboBox>
#include <QList>
#include <QMenu>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QAction;
class QObject;
class TMemIniFile;

// A click on a generated menu item: Sender is the menu the entries are in.
using TListMenuEvent = std::function<void(QMenu* Sender, const QString& MenuText)>;
using TListMenuEventIndex = std::function<void(QMenu* Sender, int Index)>;

// The default and the range of MaxLen.
constexpr int DefaultHistoryLength = 15;
constexpr int MaxHistoryLength = 100;

class THistoryList {
public:
    THistoryList();
    // Frees the generated menu items; strings appended to StrList stay.
    virtual ~THistoryList();
    THistoryList(const THistoryList&) = delete;
    THistoryList& operator=(const THistoryList&) = delete;

    // The entries, newest first; each may carry an object (not owned).
    int Count() const { return static_cast<int>(FStrings.size()); }
    const QStringList& Strings() const { return FStrings; }
    QString operator[](int Index) const { return FStrings.value(Index); }
    QObject* Objects(int Index) const { return FObjects.value(Index); }
    // The index of the entry equal to S; -1 for none.
    int IndexOf(const QString& S) const;
    // How entries match: ignoring letter case unless set to Qt::CaseSensitive,
    // as a history of folders or files is (their names differ by case).
    Qt::CaseSensitivity CaseSensitivity() const { return FCase; }
    void SetCaseSensitivity(Qt::CaseSensitivity Value) { FCase = Value; }

    // Most-recently-used insertion; an empty S changes nothing.
    void AddString(const QString& S);
    void AddStringObject(const QString& S, QObject* AObject);
    // Removes the entry equal to S, if there is one, and
    // rebuilds menu and string list.
    void RemString(const QString& S);
    // Removes the generated menu items and appended strings, then empties
    // the list; the menu is not rebuilt.
    void ClearAll();
    // Checks the menu item of the entry S; false when S is no entry or there
    // is no menu.
    bool SelectMenuItem(const QString& S);

    // Empties the list, then reads "History0" to "History<MaxLen-1>" of the
    // section: missing keys and empty values are passed over, "?" is read as
    // one blank. Menu and string list are not refreshed.
    void LoadFromIni(const TMemIniFile& IniFile, const QString& IniSection);
    // The same from a file (a missing file gives an empty list).
    void LoadFromIni(const QString& IniName, const QString& IniSection);
    // Writes every entry (also beyond MaxLen) as "History<i>", a lone blank
    // as "?" (also in the list itself); with Erase the section is emptied
    // first. The caller writes the file.
    void SaveToIni(TMemIniFile& IniFile, const QString& IniSection, bool Erase);
    // The same into a file, which is written (a new file as UTF-16LE with
    // byte-order mark, as the suite's settings files are); raises
    // EWriteError when it cannot be written.
    void SaveToIni(const QString& IniName, const QString& IniSection, bool Erase);
    // Empties the list and takes the first MaxLen strings of AList.
    void AssignList(const QStringList& AList);

    int MaxLen() const { return FMaxLen; }
    // 1 to 100; entries beyond it are dropped from the end. Other values
    // are ignored.
    void SetMaxLen(int Value);

    QMenu* Menu() const { return FMenu; }
    // Moves the generated items from the old menu to Menu; the items Menu
    // holds already stay in front (behind a separator).
    void SetMenu(QMenu* Menu);
    QMenu* Menu2() const { return FMenu2; }
    // Takes effect at the next rebuild.
    void SetMenu2(QMenu* Menu) { FMenu2 = Menu; }
    QStringList* StrList() const { return FList; }
    // Removes the strings appended to the old list and appends the entries
    // to List; the strings List holds already stay in front.
    void SetStrList(QStringList* List);
    bool ShowHotKeys() const { return FShowHotKeys; }
    void SetShowHotKeys(bool Value);
    bool RadioMenu() const { return FRadioMenu; }
    void SetRadioMenu(bool Value);

    TListMenuEvent OnAutoItemClick;
    TListMenuEventIndex OnAutoItemClickIndex;

    // The click of a generated item: checks it and reports the entry whose
    // number leads its caption. Raises EConvertError for a caption without
    // a number and an Exception for a number beyond the list.
    virtual void ItemClick(QAction* Sender);

    // The caption of the menu item of entry Index ("1 text", ... "F text",
    // "10 text", ...).
    QString MenuCaption(int Index) const;

private:
    void insertEntry(const QString& S, QObject* AObject);
    void removeMenu();
    void buildMenu();
    void removeStrList();
    void fillStrList();
    void refreshStrList();

    QStringList FStrings;
    QList<QObject*> FObjects;
    QPointer<QMenu> FMenu;
    QPointer<QMenu> FMenu2;
    QStringList* FList = nullptr;
    QPointer<QActionGroup> FGroup;
    int SeparatorCount = 0;
    int ListSizeBefore = 0;
    int MenuSizeBefore = 0;
    bool FShowHotKeys = true;
    bool FRadioMenu = false;
    QString FCheckedItem;
    int FMaxLen = DefaultHistoryLength;
    Qt::CaseSensitivity FCase = Qt::CaseInsensitive;
};

// The entries of a history section as THistoryList reads and writes them,
// for a history kept as a plain list (no menu, no widgets): at most MaxLen
// non-empty values of "History0", "History1", ..., "?" read as one blank.
QStringList ReadHistoryEntries(const TMemIniFile& IniFile, const QString& IniSection, int MaxLen);
// Writes Entries as "History<i>", a lone blank as "?"; with Erase the
// section is emptied first. The caller writes the file.
void WriteHistoryEntries(
    TMemIniFile& IniFile, const QString& IniSection, const QStringList& Entries, bool Erase);

// A settings file opened for changing: an existing one keeps its encoding,
// a new one is written as the suite's settings files are (UTF-16LE with
// byte-order mark and "Encoding" = "UTF-16LE" in section "Unicode").
std::unique_ptr<TMemIniFile> OpenIniForUpdate(const QString& IniName);

enum TComboStyle { csSimple, csDropDown };

class THistoryCombo : public QComboBox {
    Q_OBJECT
public:
    explicit THistoryCombo(QWidget* Parent = nullptr);
    // Writes the list to IniFileName/IniSection when both are set; a
    // failure to write is dropped (nothing may leave a destructor).
    ~THistoryCombo() override;

    // Keeps IniName and IniSection for saving (also for a missing file);
    // when the file exists and the section is named, loads the list.
    void LoadFromIni(const QString& IniName, const QString& IniSection);
    // Loads the list from an open file; no names are kept.
    void LoadFromIni(const TMemIniFile& IniFile, const QString& IniSection);
    void SaveToIni(TMemIniFile& IniFile, const QString& IniSection, bool Erase);
    // Loads the list when IniFileName and IniSection are set (a form calls
    // it after setting its properties).
    void Loaded();

    void AssignList(const QStringList& AList);
    // The items become the entries (with their objects); the style is simple
    // (no drop-down button) while the list is empty or ReadOnly is set. The
    // edited text stays.
    void UpdateList();
    void AddItem(const QString& S);
    void AddItemObject(const QString& S, QObject* AObject);
    void DeleteItem(const QString& S);
    // The first entry, from the newest, that begins with AText (matched as
    // the history list matches); -1 for none.
    int FindItem(const QString& AText) const;

    THistoryList& HistoryList() { return FHistoryList; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    // The text differed from the one it had on entering when the control was
    // last left (compared as the history list matches).
    bool Modified() const { return FModified; }
    void SetModified(bool Value) { FModified = Value; }
    bool AutoUpdate() const { return FAutoUpdate; }
    void SetAutoUpdate(bool Value) { FAutoUpdate = Value; }
    QString IniFileName() const { return FIniFileName; }
    void SetIniFileName(const QString& Name) { FIniFileName = Name; }
    QString IniSection() const { return FIniSection; }
    void SetIniSection(const QString& Section) { FIniSection = Section; }
    bool EraseSection() const { return FEraseSection; }
    void SetEraseSection(bool Value) { FEraseSection = Value; }
    // The capacity of the history list; the items are not refreshed.
    int MaxItems() const { return FHistoryList.MaxLen(); }
    void SetMaxItems(int Value) { FHistoryList.SetMaxLen(Value); }
    TComboStyle Style() const { return FStyle; }

protected:
    void focusInEvent(QFocusEvent* Event) override;
    void focusOutEvent(QFocusEvent* Event) override;
    virtual void DoEnter();
    virtual void DoExit();

private:
    void applyStyle(TComboStyle Style);

    QString FSaveText;
    bool FReadOnly = false;
    bool FModified = false;
    bool FAutoUpdate = true;
    QString FIniFileName;
    QString FIniSection;
    THistoryList FHistoryList;
    bool FEraseSection = false;
    TComboStyle FStyle = csDropDown;
};
