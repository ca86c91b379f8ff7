/*
 * Tests the history lists kept as numbered keys in INI sections and shown in combo boxes: loading,
 * saving, adding with move-to-top and length limits, case-sensitive path histories, freeing
 * objects owned by string lists, and how a one-item combo looks. Saved files are compared byte for
 * byte, so encoding, CRLF line ends and the blank line after a section are part of each
 * expectation. numbered builds stem0 to stemN-1 lists, used both as input and as expected key
 * names, and comboItems reads a combo's items in order.
 */
#include "IniFileUtils.h"
#include "ListUtils.h"
#include "TestSupport.h"
#include "StyleUtils.h"

#include <QComboBox>
#include <QCompleter>
#include <QImage>
#include <QLineEdit>

#include <algorithm>

#include <gtest/gtest.h>

namespace {

QStringList numbered(const QString& stem, int count)
{
    QStringList list;
    for (int i = 0; i < count; ++i)
        list << stem + QString::number(i);
    return list;
}

QStringList comboItems(const QComboBox& combo)
{
    QStringList items;
    for (int i = 0; i < combo.count(); ++i)
        items << combo.itemText(i);
    return items;
}

} // namespace

TEST(ListUtils, LoadHistorySkipsGapsAndConvertsQuotes)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("h.ini"));
    // History1 is missing, History3 is empty and History50 lies beyond the history length, so only
    // /a and the History2 text load. "dirs" matches "Dirs" regardless of case, and true turns '#'
    // into '"'.
    ASSERT_TRUE(WriteFileBytes(f,
        Utf16LeBytes(QStringLiteral("[Dirs]\r\nHistory0=/a\r\nHistory2=say #hi#\r\nHistory3=\r\n"
                                    "History50=too far\r\n[Own]\r\nDir0=x\r\n"))));
    // The earlier content is replaced, not appended to.
    QStringList list { QStringLiteral("old") };
    LoadHistory(f, QStringLiteral("dirs"), QString(), list, true);
    EXPECT_EQ(list, (QStringList { QStringLiteral("/a"), QStringLiteral("say \"hi\"") }));
    LoadHistory(f, QStringLiteral("Dirs"), QString(), list, false);
    EXPECT_EQ(list, (QStringList { QStringLiteral("/a"), QStringLiteral("say #hi#") }));
    // A key stem other than History reads Dir0 and so on.
    LoadHistory(f, QStringLiteral("Own"), QStringLiteral("Dir"), list, false);
    EXPECT_EQ(list, QStringList { QStringLiteral("x") });
    // A missing section or file leaves the list as it is.
    LoadHistory(f, QStringLiteral("None"), QString(), list, false);
    LoadHistory(dir.filePath(QStringLiteral("none.ini")), QStringLiteral("Dirs"), QString(), list, false);
    EXPECT_EQ(list, QStringList { QStringLiteral("x") });
}

TEST(ListUtils, SaveHistoryKeepsTheFileAndItsEncoding)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("LorvanSafe.ini"));
    // The [Config] section and the blank lines between sections must come back unchanged.
    ASSERT_TRUE(WriteFileBytes(f,
        Utf16LeBytes(QStringLiteral("[Config]\r\nTop=1\r\n\r\n[Mail]\r\nHistory0=old0\r\n"
                                    "History1=old1\r\nHistory2=old2\r\n\r\n"))));
    // Without Erase older keys beyond the new count stay.
    SaveHistory(f, QStringLiteral("Mail"), QString(), false,
        { QStringLiteral("a \"b\""), QStringLiteral("c") }, true);
    EXPECT_EQ(ReadFileBytes(f),
        Utf16LeBytes(QStringLiteral("[Config]\r\nTop=1\r\n\r\n[Mail]\r\nHistory0=a #b#\r\n"
                                    "History1=c\r\nHistory2=old2\r\n\r\n")));
    // Erase removes every old key in the section, so only Addr0 is left.
    SaveHistory(f, QStringLiteral("Mail"), QStringLiteral("Addr"), true, { QStringLiteral("n") }, false);
    EXPECT_EQ(
        ReadFileBytes(f), Utf16LeBytes(QStringLiteral("[Config]\r\nTop=1\r\n\r\n[Mail]\r\nAddr0=n\r\n\r\n")));

    // A new file is written in the ANSI code page, unless its texts do not fit.
    const QString fresh = dir.filePath(QStringLiteral("fresh.ini"));
    // The 60 entries are cut to DefaultHistoryCount. "é" fits the 8-bit code page as byte 0xE9, so
    // the file is not UTF-16.
    SaveHistory(fresh, QStringLiteral("H"), QString(), true, numbered(QStringLiteral("é"), 60), false);
    QByteArray expected("[H]\r\n");
    for (int i = 0; i < DefaultHistoryCount; ++i)
        expected += "History" + QByteArray::number(i) + "=\xE9" + QByteArray::number(i) + "\r\n";
    EXPECT_EQ(ReadFileBytes(fresh), expected + "\r\n");
    // The Japanese text does not fit the 8-bit code page, so the file is rewritten as UTF-16LE.
    SaveHistory(fresh, QStringLiteral("H"), QString(), true, { QStringLiteral("日本") }, false);
    EXPECT_EQ(ReadFileBytes(fresh), Utf16LeBytes(QStringLiteral("[H]\r\nHistory0=日本\r\n\r\n")));

    // A failed write is raised to the caller.
    EXPECT_THROW(SaveHistory(dir.filePath(QStringLiteral("no/x.ini")), QStringLiteral("H"), QString(), true,
                     { QStringLiteral("a") }, false),
        EWriteError);
}

TEST(ListUtils, WriteHistoryStopsAtMax)
{
    QTemporaryDir dir;
    TMemIniFile ini(dir.filePath(QStringLiteral("w.ini")));
    // Five entries are given but at most three are written.
    WriteHistory(ini, QStringLiteral("S"), QString(), true, numbered(QStringLiteral("e"), 5), 3, false);
    EXPECT_EQ(ini.ReadSectionValues(QStringLiteral("S")),
        (QStringList {
            QStringLiteral("History0=e0"), QStringLiteral("History1=e1"), QStringLiteral("History2=e2") }));
    // With no erase and a maximum of 0, nothing is written and the three keys stay.
    WriteHistory(ini, QStringLiteral("S"), QString(), false, { QStringLiteral("x") }, 0, false);
    EXPECT_EQ(ini.ReadSection(QStringLiteral("S")).size(), 3);
}

TEST(ListUtils, AddToHistory)
{
    QStringList list { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
        QStringLiteral("/Data/Dir"), QStringLiteral("e") };
    // Found in another letter case: to the top in the new case, same length.
    AddToHistory(list, QStringLiteral("/data/dir"), 50);
    EXPECT_EQ(list,
        (QStringList { QStringLiteral("/data/dir"), QStringLiteral("a"), QStringLiteral("b"),
            QStringLiteral("c"), QStringLiteral("e") }));
    AddToHistory(list, QStringLiteral("/DATA/DIR"), 50);
    EXPECT_EQ(list.first(), QStringLiteral("/DATA/DIR"));
    EXPECT_EQ(list.size(), 5);
    // An empty text is ignored.
    AddToHistory(list, QString(), 50);
    EXPECT_EQ(list.size(), 5);

    // A new text on a full list drops the oldest entry.
    QStringList full = numbered(QStringLiteral("h"), DefaultHistoryCount);
    // numbered gives h0 to hN-1. Adding "new" drops the oldest entry, leaving hN-2 last, so "h48"
    // means DefaultHistoryCount is 50.
    AddHistoryItem(full, QStringLiteral("new"));
    EXPECT_EQ(full.size(), DefaultHistoryCount);
    EXPECT_EQ(full.first(), QStringLiteral("new"));
    EXPECT_EQ(full.last(), QStringLiteral("h48"));

    QStringList empty;
    // With a maximum of 1 only the newest text survives.
    AddToHistory(empty, QStringLiteral("x"), 1);
    AddToHistory(empty, QStringLiteral("y"), 1);
    EXPECT_EQ(empty, QStringList { QStringLiteral("y") });
}

TEST(ListUtils, ComboHistories)
{
    QTemporaryDir dir;
    const QString f = dir.filePath(QStringLiteral("c.ini"));
    QComboBox combo;
    combo.setMaxVisibleItems(8);
    combo.addItems(numbered(QStringLiteral("item"), 12));
    // A count of -1 takes the limit from maxVisibleItems, so 8 of the 12 items are saved.
    SaveComboHistory(f, QStringLiteral("Combo"), true, &combo, -1, false);
    TMemIniFile saved(f);
    EXPECT_EQ(saved.ReadSection(QStringLiteral("Combo")), numbered(QStringLiteral("History"), 8));

    QComboBox loaded;
    loaded.setMaxVisibleItems(8);
    // Only the first 5 saved entries load, and the combo becomes editable showing the first one.
    LoadComboHistory(f, QStringLiteral("Combo"), &loaded, 5, false);
    EXPECT_EQ(comboItems(loaded), numbered(QStringLiteral("item"), 5));
    EXPECT_EQ(loaded.currentIndex(), 0);
    EXPECT_EQ(loaded.currentText(), QStringLiteral("item0"));
    EXPECT_TRUE(loaded.isEditable());
    EXPECT_TRUE(loaded.styleSheet().isEmpty()); // several items: the drop-down button shows

    // One item: editable, without the drop-down button.
    QComboBox single;
    AddComboHistoryItem(&single, QStringLiteral("only"));
    EXPECT_EQ(comboItems(single), QStringList { QStringLiteral("only") });
    EXPECT_EQ(single.currentText(), QStringLiteral("only"));
    EXPECT_TRUE(single.isEditable());
    EXPECT_FALSE(single.styleSheet().isEmpty());
    AddComboHistoryItem(&single, QStringLiteral("second"));
    EXPECT_EQ(comboItems(single), (QStringList { QStringLiteral("second"), QStringLiteral("only") }));
    EXPECT_TRUE(single.styleSheet().isEmpty());

    // The combo's visible item count limits the list.
    AddComboHistoryItem(&loaded, QStringLiteral("ITEM3"));
    AddComboHistoryItem(&loaded, QStringLiteral("a"));
    AddComboHistoryItem(&loaded, QStringLiteral("b"));
    AddComboHistoryItem(&loaded, QStringLiteral("c"));
    AddComboHistoryItem(&loaded, QStringLiteral("d"));
    EXPECT_EQ(comboItems(loaded),
        (QStringList { QStringLiteral("d"), QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a"),
            QStringLiteral("ITEM3"), QStringLiteral("item0"), QStringLiteral("item1"),
            QStringLiteral("item2") }));
}

TEST(ListUtils, PathHistoriesMatchExactly)
{
    // Two folders that differ only in letter case are two entries.
    QStringList list { QStringLiteral("/data/A"), QStringLiteral("/x") };
    // With exact matching, "/data/a" is a new entry. Re-adding "/data/A" only moves it to the top.
    AddToHistory(list, QStringLiteral("/data/a"), 50, Qt::CaseSensitive);
    EXPECT_EQ(
        list, (QStringList { QStringLiteral("/data/a"), QStringLiteral("/data/A"), QStringLiteral("/x") }));
    AddToHistory(list, QStringLiteral("/data/A"), 50, Qt::CaseSensitive);
    EXPECT_EQ(
        list, (QStringList { QStringLiteral("/data/A"), QStringLiteral("/data/a"), QStringLiteral("/x") }));

    // A combo set to exact matching keeps both and completes case-sensitively;
    // one left as it is still merges them.
    QComboBox paths;
    // The case setting is stored on the combo. AddComboHistoryItem uses it for matching, and the
    // combo's completer takes it on as well.
    SetComboHistoryCase(&paths, Qt::CaseSensitive);
    EXPECT_EQ(ComboHistoryCase(&paths), Qt::CaseSensitive);
    for (const char* p : { "/data/A", "/data/a", "/data/A" })
        AddComboHistoryItem(&paths, QString::fromUtf8(p));
    EXPECT_EQ(comboItems(paths), (QStringList { QStringLiteral("/data/A"), QStringLiteral("/data/a") }));
    ASSERT_NE(paths.completer(), nullptr);
    EXPECT_EQ(paths.completer()->caseSensitivity(), Qt::CaseSensitive);

    QComboBox texts;
    // A combo with no setting matches without regard to case, so "server" replaces "Server".
    EXPECT_EQ(ComboHistoryCase(&texts), Qt::CaseInsensitive);
    for (const char* p : { "Server", "server" })
        AddComboHistoryItem(&texts, QString::fromUtf8(p));
    EXPECT_EQ(comboItems(texts), QStringList { QStringLiteral("server") });
}

TEST(ListUtils, FreeListObjects)
{
    // Each destruction adds one to the shared counter, so freed counts the objects that were
    // deleted.
    struct Counted {
        explicit Counted(int* c)
            : count(c)
        {
        }
        ~Counted() { ++*count; }
        int* count;
    };
    int freed = 0;
    TStringObjectList<Counted*> raw { { QStringLiteral("a"), new Counted(&freed) },
        { QStringLiteral("b"), nullptr }, { QStringLiteral("c"), new Counted(&freed) } };
    // The two non-null pointers are deleted and set to null. The strings, and the list length of
    // 3, stay.
    FreeListObjects(raw);
    EXPECT_EQ(freed, 2);
    EXPECT_EQ(raw.size(), 3);
    for (const auto& e : raw)
        EXPECT_EQ(e.second, nullptr);

    TStringObjectList<std::unique_ptr<Counted>> owned;
    owned.push_back({ QStringLiteral("x"), std::make_unique<Counted>(&freed) });
    // For owning pointers the object is released in the same way, and the entry's text stays.
    FreeListObjects(owned);
    EXPECT_EQ(freed, 3);
    EXPECT_EQ(owned.front().first, QStringLiteral("x"));
    EXPECT_EQ(owned.front().second, nullptr);
}

// A history field with nothing to drop down is an edit field: no empty
// button box at its right end, in the light and in the dark style.
TEST(ListUtils, ComboWithoutHistoryShowsNoButton)
{
    // The destructor puts back the light mode and StartStyle even when an ASSERT ends the test
    // early.
    struct Light {
        ~Light()
        {
            ApplyDarkMode(false);
            SetDarkStyleName(StartStyle);
        }
    } restore;
    SetDarkStyleName(QStringLiteral("Windows10 Dark"));
    for (bool dark : { false, true }) {
        ApplyDarkMode(dark);
        QComboBox combo;
        combo.setEditable(true);
        // A width of 240 leaves a wide right quarter in which a button would show.
        combo.resize(240, combo.sizeHint().height());
        AddComboHistoryItem(&combo, QStringLiteral("mail.example.org"));
        // A single item makes the combo set a style sheet that hides the drop-down button.
        ASSERT_FALSE(combo.styleSheet().isEmpty());
        const QImage image = combo.grab().toImage();
        const QColor base = combo.lineEdit()->palette().color(QPalette::Base);
        // The right quarter, inside the frame, is the edit field's own
        // background: no separator, no button face, no arrow.
        double strongest = 1;
        // The contrast ratio is at least 1, so counting starts there. Four pixels are skipped at
        // each edge to stay inside the frame, and a ratio of 1.15 or more against the Base color
        // would reveal a separator, button face or arrow.
        for (int y = 4; y < image.height() - 4; ++y)
            for (int x = image.width() * 3 / 4; x < image.width() - 4; ++x)
                strongest = std::max(strongest, ContrastRatio(image.pixelColor(x, y), base));
        EXPECT_LT(strongest, 1.15) << "dark " << dark;
    }
}
