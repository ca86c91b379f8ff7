/*
 * Tests THistoryList, a most-recent-first list of distinct strings with a capacity, and
 * THistoryCombo, the combo box built on it. The list can mirror its entries into a menu, a second
 * menu and a QStringList. It also saves to and loads from numbered History keys in a settings
 * file. The combo records its edit text when focus leaves the field and keeps its items within
 * MaxItems. It writes its history back to the settings file when destroyed. Matching ignores
 * letter case unless switched to case-sensitive.
 */
#include "DialogTestSupport.h"
#include "HListBox.h"
#include "IniFileUtils.h"

#include <QAction>
#include <QFocusEvent>
#include <QMenu>

namespace {

// Adds each text in turn, so the last of Texts ends up first, and returns the resulting order.
QStringList add(THistoryList& L, const QStringList& Texts)
{
    for (const QString& t : Texts)
        L.AddString(t);
    return L.Strings();
}

// Sends the focus event directly, so the widget sees focus enter or leave without being shown. The
// popup reason lets a test mimic the drop-down list opening.
void focus(QWidget* W, QEvent::Type Type, Qt::FocusReason Reason = Qt::TabFocusReason)
{
    QFocusEvent e(Type, Reason);
    QApplication::sendEvent(W, &e);
}

QStringList comboItems(const QComboBox& C)
{
    QStringList l;
    for (int i = 0; i < C.count(); ++i)
        l << C.itemText(i);
    return l;
}

QStringList captions(const QMenu& M)
{
    QStringList l;
    for (const QAction* a : M.actions())
        l << (a->isSeparator() ? QStringLiteral("-") : a->text());
    return l;
}

} // namespace

TEST(HListBox, MostRecentFirstWithinCapacity)
{
    {
        THistoryList l;
        // "B" matches "b" ignoring case, so it replaces it and moves to the front with the new
        // spelling: b, a, B gives B, a.
        EXPECT_EQ(add(l, { "b", "a", "B" }), QStringList({ "B", "a" }));
    }
    struct Row {
        QString added;
        QStringList result;
    };
    // Starting from c, b, a at capacity 3, a new "d" pushes out "a" and a re-added "b" moves to
    // the front. An empty text is ignored.
    const Row rows[] = { { "d", { "d", "c", "b" } }, { "b", { "b", "c", "a" } }, { "", { "c", "b", "a" } } };
    for (const Row& r : rows) {
        THistoryList l;
        l.SetMaxLen(3);
        add(l, { "a", "b", "c" });
        l.AddString(r.added);
        EXPECT_EQ(l.Strings(), r.result) << r.added.toStdString();
    }

    THistoryList l;
    // The default capacity is 15, so after adding 0 to 19 only 19 down to 5 remain.
    EXPECT_EQ(l.MaxLen(), 15);
    for (int i = 0; i < 20; ++i)
        l.AddString(QString::number(i));
    EXPECT_EQ(l.Count(), 15);
    EXPECT_EQ(l[0], QStringLiteral("19"));
    // 0, negative and 101 are refused and the capacity stays, while 100 and 2 are taken.
    for (int bad : { 0, -1, 101 }) {
        l.SetMaxLen(bad);
        EXPECT_EQ(l.MaxLen(), 15) << bad;
    }
    l.SetMaxLen(100);
    EXPECT_EQ(l.MaxLen(), 100);
    // Shrinking the capacity drops the oldest entries at once.
    l.SetMaxLen(2);
    EXPECT_EQ(l.Strings(), QStringList({ "19", "18" }));

    // Objects travel with their entry; a re-added entry drops its old one.
    QObject o1, o2;
    l.AddStringObject(QStringLiteral("x"), &o1);
    l.AddStringObject(QStringLiteral("y"), &o2);
    EXPECT_EQ(l.Objects(0), &o2);
    EXPECT_EQ(l.Objects(1), &o1);
    // "X" matches "x", so that entry moves to the front with the new spelling. It loses its
    // object, and "y" behind it keeps o2 until removed.
    l.AddString(QStringLiteral("X"));
    EXPECT_EQ(l.Objects(0), nullptr);
    l.RemString(QStringLiteral("y"));
    EXPECT_EQ(l.Strings(), QStringList({ "X" }));
}

TEST(HListBox, SettingsSection)
{
    TempHome home;
    const QString ini = home.file(QStringLiteral("LorvanSafe.ini"));

    // A lone blank is stored as "?" and read back as a blank.
    {
        THistoryList l;
        l.AddString(QStringLiteral(" "));
        l.SaveToIni(ini, QStringLiteral("S"), false);
        // Saving also rewrites the lone blank in the list itself to "?".
        EXPECT_EQ(l[0], QStringLiteral("?"));
        EXPECT_EQ(TMemIniFile(ini).ReadString(QStringLiteral("S"), QStringLiteral("History0"), QString()),
            QStringLiteral("?"));
        THistoryList r;
        r.LoadFromIni(ini, QStringLiteral("S"));
        EXPECT_EQ(r.Strings(), QStringList({ " " }));
    }
    // A file the list creates is a UTF-16LE settings file.
    const QByteArray bytes = ReadFileBytes(ini);
    // The file starts with the UTF-16LE byte-order mark and names its encoding in a Unicode
    // section.
    EXPECT_TRUE(bytes.startsWith("\xFF\xFE"));
    EXPECT_EQ(TMemIniFile(ini).ReadString(QStringLiteral("Unicode"), QStringLiteral("Encoding"), QString()),
        QStringLiteral("UTF-16LE"));

    // Gaps are passed over; keys from MaxLen on are not read.
    {
        TMemIniFile f(ini);
        f.WriteString(QStringLiteral("G"), QStringLiteral("History0"), QStringLiteral("x"));
        f.WriteString(QStringLiteral("G"), QStringLiteral("History2"), QStringLiteral("y"));
        f.WriteString(QStringLiteral("G"), QStringLiteral("History3"), QStringLiteral("z"));
        f.UpdateFile();
    }
    THistoryList g;
    // Capacity 3 means only History0 to History2 are read. History1 is missing and skipped, and
    // History3 is never read, so the result is x, y.
    g.SetMaxLen(3);
    g.LoadFromIni(ini, QStringLiteral("G"));
    EXPECT_EQ(g.Strings(), QStringList({ "x", "y" }));

    // Without erasing, older keys stay behind the new ones.
    for (bool erase : { false, true }) {
        THistoryList five;
        add(five, { "5", "4", "3", "2", "1" });
        five.SaveToIni(ini, QStringLiteral("E"), true);
        THistoryList two;
        add(two, { "b", "a" });
        two.SaveToIni(ini, QStringLiteral("E"), erase);
        THistoryList back;
        back.LoadFromIni(ini, QStringLiteral("E"));
        // "five" writes History0 to History4 as 1 to 5. "two" without erasing overwrites only
        // History0 and History1 with a and b, so 3, 4 and 5 remain behind them.
        EXPECT_EQ(
            back.Strings(), erase ? QStringList({ "a", "b" }) : QStringList({ "a", "b", "3", "4", "5" }))
            << erase;
    }

    // A missing file reads as an empty list.
    THistoryList none;
    add(none, { "keep" });
    none.LoadFromIni(home.file(QStringLiteral("missing.ini")), QStringLiteral("S"));
    // Loading clears the list first, so "keep" is gone although nothing was read.
    EXPECT_EQ(none.Count(), 0);
}

TEST(HListBox, MenuMirror)
{
    QMenu menu;
    QMenu copy;
    menu.addAction(QStringLiteral("Open"));
    menu.addAction(QStringLiteral("Save"));
    THistoryList l;
    l.SetMaxLen(20);
    l.SetMenu2(&copy);
    l.SetMenu(&menu);
    // The entries of a menu that has items of its own follow a separator.
    EXPECT_EQ(captions(menu), QStringList({ "Open", "Save", "-" }));
    for (int i = 1; i <= 16; ++i)
        l.AddString(QStringLiteral("e%1").arg(i));
    // Newest first: entry index 9 is e7, index 15 is e1.
    const QStringList c = captions(menu);
    ASSERT_EQ(c.size(), 2 + 1 + 16);
    EXPECT_EQ(c[2], QStringLiteral("-"));
    // Each caption is prefixed with the entry's position counted from 1 in hexadecimal. The first
    // entry is "1", index 9 is "A" and index 15 is "10".
    EXPECT_EQ(c[3], QStringLiteral("1 e16"));
    EXPECT_EQ(c[3 + 9], QStringLiteral("A e7"));
    EXPECT_EQ(c[3 + 15], QStringLiteral("10 e1"));
    // The copy gets the separator and the entries but none of the menu's own items.
    EXPECT_EQ(captions(copy), c.mid(2));

    // Clicks report the entry (also through the copy and with an
    // accelerator in the number).
    QStringList clicked;
    l.OnAutoItemClick = [&](QMenu* Sender, const QString& Text) {
        // Clicks through the copy are also reported with the main menu as sender.
        EXPECT_EQ(Sender, &menu);
        clicked << Text;
    };
    menu.actions()[3 + 9]->trigger();
    copy.actions()[1]->trigger();
    QAction probe(QStringLiteral("&A e7"));
    // ItemClick drops the "&", reads the number before the space as hexadecimal and reports that
    // entry: "A" is the tenth, e7.
    l.ItemClick(&probe);
    EXPECT_EQ(clicked, QStringList({ "e7", "e16", "e7" }));
    QAction bad(QStringLiteral("xyz e7"));
    // A prefix that is not hexadecimal throws EConvertError. "FF" reads as 255, beyond the 16
    // entries, and throws Exception.
    EXPECT_THROW(l.ItemClick(&bad), EConvertError);
    QAction beyond(QStringLiteral("FF e7"));
    EXPECT_THROW(l.ItemClick(&beyond), Exception);
    l.OnAutoItemClick = nullptr;
    int index = -1;
    l.OnAutoItemClickIndex = [&](QMenu*, int Index) { index = Index; };
    menu.actions()[4]->trigger();
    // The index callback gets the zero-based entry: action 4 is the second entry, index 1.
    EXPECT_EQ(index, 1);

    // Adding an empty text leaves the items as they are.
    const QAction* first = menu.actions()[3];
    l.AddString(QString());
    EXPECT_EQ(menu.actions()[3], first);

    // Ampersands: literal without hot keys, accelerators with them.
    l.ClearAll();
    // ClearAll removes the entries and the separator from the menu and empties the copy.
    EXPECT_EQ(captions(menu), QStringList({ "Open", "Save" }));
    EXPECT_TRUE(copy.actions().isEmpty());
    l.AddString(QStringLiteral("R&D"));
    EXPECT_EQ(captions(menu).last(), QStringLiteral("1 R&D"));
    l.SetShowHotKeys(false);
    // Switching hot keys off rebuilds the items at once, doubling the ampersand so it shows
    // literally.
    EXPECT_EQ(captions(menu).last(), QStringLiteral("1 R&&D"));

    // A radio menu keeps the checked entry over a rebuild.
    l.SetRadioMenu(true);
    l.AddString(QStringLiteral("two"));
    // Matching ignores case: "r&d" finds "R&D". A text with no entry gives false.
    EXPECT_TRUE(l.SelectMenuItem(QStringLiteral("r&d")));
    EXPECT_FALSE(l.SelectMenuItem(QStringLiteral("none")));
    l.AddString(QStringLiteral("three"));
    // Adding "three" rebuilds the items and moves "R&D" down, and the check mark follows it.
    EXPECT_TRUE(menu.actions()[3 + l.IndexOf(QStringLiteral("R&D"))]->isChecked());
    EXPECT_FALSE(menu.actions()[3]->isChecked());

    // Leaving the menu removes the entries and the separator only.
    l.SetMenu(nullptr);
    EXPECT_EQ(captions(menu), QStringList({ "Open", "Save" }));
}

TEST(HListBox, StringListMirror)
{
    QStringList target { QStringLiteral("fixed") };
    THistoryList l;
    add(l, { "a", "b" });
    l.SetStrList(&target);
    // The mirror keeps the target's own items and appends the entries after them, newest first.
    EXPECT_EQ(target, QStringList({ "fixed", "b", "a" }));
    l.AddString(QStringLiteral("a"));
    EXPECT_EQ(target, QStringList({ "fixed", "a", "b" }));
    // Removal ignores case: "B" removes "b".
    l.RemString(QStringLiteral("B"));
    EXPECT_EQ(target, QStringList({ "fixed", "a" }));
    QStringList other;
    l.SetStrList(&other);
    // Switching targets takes the entries out of the old list, leaving only its own item.
    EXPECT_EQ(target, QStringList({ "fixed" }));
    EXPECT_EQ(other, QStringList({ "a" }));
}

TEST(HListBox, ComboAdditionsLimitsAndReload)
{
    TempHome home;
    const QString ini = home.file(QStringLiteral("LorvanSafe.ini"));
    {
        THistoryCombo c;
        // A missing file: names kept, list unchanged.
        c.LoadFromIni(ini, QStringLiteral("SmtpServer"));
        EXPECT_EQ(c.IniFileName(), ini);
        // The combo is csSimple while it has no history and becomes csDropDown once an entry
        // exists.
        EXPECT_EQ(c.Style(), csSimple);
        EXPECT_EQ(c.MaxItems(), 15);
        c.SetMaxItems(3);
        c.SetMaxItems(101);
        // 101 is refused, so the earlier 3 stays.
        EXPECT_EQ(c.MaxItems(), 3);

        // Leaving the field records its text.
        focus(&c, QEvent::FocusIn);
        c.setEditText(QStringLiteral("smtp.a"));
        focus(&c, QEvent::FocusOut);
        EXPECT_EQ(comboItems(c), QStringList({ "smtp.a" }));
        EXPECT_EQ(c.Style(), csDropDown);
        EXPECT_EQ(c.currentText(), QStringLiteral("smtp.a"));

        // Capacity 3: the fourth entry pushes out the oldest, "smtp.a".
        for (const char* s : { "Smtp.b", "mail.c", "smtp.d" })
            c.AddItem(QString::fromUtf8(s));
        EXPECT_EQ(comboItems(c), QStringList({ "smtp.d", "mail.c", "Smtp.b" }));
        // FindItem returns the first item starting with the prefix, ignoring case: "SM" matches
        // "smtp.d" at 0.
        EXPECT_EQ(c.FindItem(QStringLiteral("SM")), 0);
        EXPECT_EQ(c.FindItem(QStringLiteral("mail")), 1);
        EXPECT_EQ(c.FindItem(QStringLiteral("x")), -1);
        // "SMTP.B" replaces "Smtp.b" and moves to the front, still three items.
        c.AddItem(QStringLiteral("SMTP.B"));
        EXPECT_EQ(comboItems(c), QStringList({ "SMTP.B", "smtp.d", "mail.c" }));
        c.DeleteItem(QStringLiteral("mail.C"));
        EXPECT_EQ(comboItems(c), QStringList({ "SMTP.B", "smtp.d" }));

        // Items put in directly are no history.
        c.addItem(QStringLiteral("stray"));
        // UpdateList rebuilds the items from the history, dropping "stray".
        c.UpdateList();
        EXPECT_EQ(comboItems(c), QStringList({ "SMTP.B", "smtp.d" }));

        // Read-only forces csSimple, and clearing it restores csDropDown.
        c.SetReadOnly(true);
        EXPECT_EQ(c.Style(), csSimple);
        c.SetReadOnly(false);
        EXPECT_EQ(c.Style(), csDropDown);
    } // written back here, the file made

    THistoryCombo again;
    again.LoadFromIni(ini, QStringLiteral("SmtpServer"));
    EXPECT_EQ(comboItems(again), QStringList({ "SMTP.B", "smtp.d" }));
    EXPECT_EQ(again.Style(), csDropDown);
    // The file written on destruction is UTF-16LE.
    EXPECT_TRUE(ReadFileBytes(ini).startsWith("\xFF\xFE"));

    THistoryCombo fromFile;
    fromFile.SetIniFileName(ini);
    fromFile.SetIniSection(QStringLiteral("SmtpServer"));
    // Loaded reads the history from the file name and section set beforehand.
    fromFile.Loaded();
    EXPECT_EQ(fromFile.HistoryList().Strings(), QStringList({ "SMTP.B", "smtp.d" }));
    fromFile.SetIniFileName(QString()); // not written back
}

TEST(HListBox, ComboModifiedAndAutoUpdate)
{
    THistoryCombo c;
    // Text set before focus enters becomes the baseline. A change only in letter case counts as
    // unchanged, so Modified stays false.
    c.setEditText(QStringLiteral("server"));
    focus(&c, QEvent::FocusIn);
    c.setEditText(QStringLiteral("Server"));
    focus(&c, QEvent::FocusOut);
    EXPECT_FALSE(c.Modified());

    focus(&c, QEvent::FocusIn);
    c.setEditText(QStringLiteral("server2"));
    // Opening the drop-down list neither enters nor leaves the field.
    focus(&c, QEvent::FocusOut, Qt::PopupFocusReason);
    focus(&c, QEvent::FocusIn, Qt::PopupFocusReason);
    EXPECT_FALSE(c.Modified());
    focus(&c, QEvent::FocusOut);
    // A normal focus-out compares "server2" with the baseline "server" and sets Modified.
    EXPECT_TRUE(c.Modified());
    // While modified, entering keeps the text it is compared with.
    focus(&c, QEvent::FocusIn);
    c.setEditText(QStringLiteral("server"));
    focus(&c, QEvent::FocusOut);
    EXPECT_FALSE(c.Modified());
    // Each leave with a changed text recorded it: "server2" first, then "server" at the front.
    EXPECT_EQ(comboItems(c), QStringList({ "server", "server2" }));

    // With AutoUpdate off, leaving the field records nothing.
    c.SetAutoUpdate(false);
    focus(&c, QEvent::FocusIn);
    c.setEditText(QStringLiteral("other"));
    focus(&c, QEvent::FocusOut);
    EXPECT_EQ(comboItems(c), QStringList({ "server", "server2" }));

    // An empty text is not recorded.
    c.SetAutoUpdate(true);
    focus(&c, QEvent::FocusIn);
    c.setEditText(QString());
    focus(&c, QEvent::FocusOut);
    EXPECT_EQ(c.HistoryList().Count(), 2);
}

TEST(HListBox, PathHistoriesMatchExactly)
{
    THistoryList l;
    EXPECT_EQ(l.CaseSensitivity(), Qt::CaseInsensitive);
    l.SetCaseSensitivity(Qt::CaseSensitive);
    // Case-sensitive, "/data/A" is a separate entry, and re-adding "/data/a" moves it to the
    // front.
    EXPECT_EQ(add(l, { "/data/a", "/data/A", "/data/a" }), QStringList({ "/data/a", "/data/A" }));
    EXPECT_EQ(l.IndexOf(QStringLiteral("/DATA/A")), -1);
    l.RemString(QStringLiteral("/data/a"));
    EXPECT_EQ(l.Strings(), QStringList({ "/data/A" }));

    // The combo's search and its changed-text test follow the same switch.
    THistoryCombo c;
    c.HistoryList().SetCaseSensitivity(Qt::CaseSensitive);
    c.AddItem(QStringLiteral("/srv/Data"));
    c.AddItem(QStringLiteral("/srv/data"));
    EXPECT_EQ(comboItems(c), QStringList({ "/srv/data", "/srv/Data" }));
    // Only "/srv/Data" starts with "/srv/D", and "/SRV" matches nothing once case counts.
    EXPECT_EQ(c.FindItem(QStringLiteral("/srv/D")), 1);
    EXPECT_EQ(c.FindItem(QStringLiteral("/SRV")), -1);
    c.setEditText(QStringLiteral("/srv/data"));
    focus(&c, QEvent::FocusIn);
    c.setEditText(QStringLiteral("/srv/Data"));
    focus(&c, QEvent::FocusOut);
    // Here a change only in letter case counts as modified, and the new text is recorded at the
    // front.
    EXPECT_TRUE(c.Modified());
    EXPECT_EQ(comboItems(c), QStringList({ "/srv/Data", "/srv/data" }));
}
