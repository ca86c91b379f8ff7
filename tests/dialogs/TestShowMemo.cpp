/*
 * Checks the text viewer: how file bytes are decoded, how text is searched, how printed pages are
 * laid out, and how the shared viewer window loads, navigates, edits, deletes and prints files.
 * Pure functions are called directly. Window tests go through the fixture, which installs a
 * scripted dialog service and a fake printer catalog, opens the viewer with show() and frees it
 * when the test ends. The viewer is one shared window reached through TextViewer(): ShowTextViewer
 * and ShowTextFile fill it, and FreeTextViewer destroys it and saves its window settings. Page
 * layout is measured with a fixed pitch, so positions can be worked out by hand.
 */
#include "DialogTestSupport.h"
#include "IniFileUtils.h"
#include "ListSelectDlg.h"
#include "ShowMemo.h"
#include "StringUtils.h"

#include <QCheckBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QPrinterInfo>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextCursor>

namespace {

// Every button kind; this is the default set for show().
const TShowDlgButtons AllButtons { sbOpen, sbErase, sbPrint, sbSearch, sbSection, sbError, sbFont,
    sbCodepage };

// A log as the suite writes it: runs start with a heading, error lines with
// "  *** ".
const QByteArray Log = "LvRestore run 1\n"
                       "file a\n"
                       "  *** Error: a failed\n"
                       "file b\n"
                       "LvRestore run 2\n"
                       "  *** Error: b failed\n"
                       "file c\n";

// A printer catalog whose printer list and default printer the tests set directly, so the choice
// of printer does not depend on the machine.
class FakePrinters : public IPrinterCatalog {
public:
    QStringList Names;
    QString Default;
    QStringList PrinterNames() const override { return Names; }
    QString DefaultPrinterName() const override { return Default; }
};

class ShowMemoTest : public ::testing::Test {
protected:
    // service is declared before scoped, so it exists when scoped takes its address. The catalog
    // is set in the body, after all members exist. LoadPrinterSettings with empty names is called
    // before and after each test, so the settings file one test picks does not carry into the
    // next.
    ShowMemoTest()
        : scoped(&service)
    {
        SetPrinterCatalog(&printers);
        LoadPrinterSettings(QString(), QString());
    }
    // The body runs before the members are destroyed, so the viewer is freed and the catalog unset
    // while printers still exists.
    ~ShowMemoTest() override
    {
        FreeTextViewer();
        SetPrinterCatalog(nullptr);
        LoadPrinterSettings(QString(), QString());
    }

    // Writes the bytes under the temporary home and returns the full path; a failed write is
    // reported, but the path is still returned.
    QString write(const QString& Name, const QByteArray& Bytes)
    {
        const QString path = home.file(Name);
        EXPECT_TRUE(WriteFileBytes(path, Bytes));
        return path;
    }

    // Passes LvRestore as the section marker, the string of two blanks and three stars as the
    // error marker, and a filter of names and patterns separated by bars. It then returns the
    // shared viewer, which stays hidden when loading failed.
    TShowTextDialog* show(const QString& Path, int Line = 1, TShowDlgButtons Buttons = AllButtons,
        int CodePage = 0, const TPrinterSettings& Prt = TPrinterSettings())
    {
        ShowTextViewer(QStringLiteral("Log"), Path, QStringLiteral("Previous section"),
            QStringLiteral("Next section"), QStringLiteral("LvRestore"), QStringLiteral("Previous error"),
            QStringLiteral("Next error"), QStringLiteral("  *** "), QStringLiteral("Log files|*.log|all|*.*"),
            DefaultDialogPos, Line, stShow, Buttons, Prt, CodePage);
        return TextViewer();
    }

    static QString lineText(TShowTextDialog* V, int Line) { return V->MemoLines(Line, Line).value(0); }
    static QString selected(TShowTextDialog* V) { return V->Memo->textCursor().selectedText(); }
    static int caretPos(TShowTextDialog* V) { return V->Memo->textCursor().position(); }
    // characterCount includes the closing paragraph separator, so one less is the last caret
    // position, the end of the text.
    static int endPos(TShowTextDialog* V) { return V->Memo->document()->characterCount() - 1; }

    TempHome home;
    TScriptedDialogService service;
    TScopedDialogService scoped;
    FakePrinters printers;
};

// A fixed pitch: every character 20 units wide, bold ones as well.
int pitch20(const QString& Text, bool)
{
    // The bold flag is ignored, so header and body text measure alike: 20 units per character.
    return 20 * static_cast<int>(Text.size());
}

// Collects the non-bold text of a page, which leaves out the header; the default page test relies
// on this yielding exactly the body lines.
QStringList bodyTexts(const QList<TPrintPage>& Pages, int Page)
{
    QStringList out;
    for (const TPrintOp& op : Pages.at(Page))
        if (op.Kind == TPrintOp::pkText && !op.Bold)
            out << op.Text;
    return out;
}

// ---------------------------------------------------------------- decoding

TEST(ShowMemoText, DecodesByByteOrderMarkThenUtf8ThenTheAnsiCodePage)
{
    struct Row {
        const char* what;
        QByteArray bytes;
        int codePage;
        QString text;
    };
    const QString umlauts = QStringLiteral("Zeile äöü €\r\n");
    // Builds UTF-16 by hand: a byte order mark, then each code unit with its low byte first for
    // little endian and its high byte first for big endian.
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    for (QChar c : umlauts) {
        le.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
        be.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode() & 0xFF));
    }
    // Without a mark, valid UTF-8 is taken as UTF-8 and other bytes as the ANSI code page. Zero
    // bytes are dropped, so a buffer of only zeros gives empty text. A code page given explicitly
    // is used as given: 65001 skips its own mark, while an 8-bit page such as 1252 turns the
    // mark's three bytes into characters.
    const Row rows[] = {
        { "UTF-8 with BOM", "\xEF\xBB\xBF" + umlauts.toUtf8(), 0, umlauts },
        { "UTF-8 without BOM", umlauts.toUtf8(), 0, umlauts },
        // Every other byte of UTF-16 is zero: the mark decides first.
        { "UTF-16LE", le, 0, umlauts },
        { "UTF-16BE", be, 0, umlauts },
        { "UTF-16LE, a zero character dropped", QByteArray("\xFF\xFE" "a\0\0\0b\0", 8), 0,
            QStringLiteral("ab") },
        { "ANSI", QByteArray("Zeile \xE4\xF6\xFC \x80\r\n"), 0, umlauts },
        { "zero bytes dropped", QByteArray("a\0b\0\0c", 6), 0, QStringLiteral("abc") },
        { "only zero bytes", QByteArray(16, '\0'), 0, QString() },
        { "chosen code page", QByteArray("\x81\x84"), 437, QStringLiteral("üä") },
        { "UTF-8 chosen skips its mark", QByteArray("\xEF\xBB\xBF\xC3\xA4"), 65001, QStringLiteral("ä") },
        { "an 8-bit page keeps the marks' bytes", QByteArray("\xEF\xBB\xBFx"), 1252, QStringLiteral("ï»¿x") },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Starts from a non-empty value to show that the result replaces it.
        QString text = QStringLiteral("old");
        ASSERT_TRUE(DecodeTextBytes(r.bytes, r.codePage, text));
        EXPECT_EQ(text, r.text);
    }
    QString text = QStringLiteral("old");
    // An unknown code page returns false and leaves the text untouched.
    EXPECT_FALSE(DecodeTextBytes(QByteArray("x"), 99999, text));
    EXPECT_EQ(text, QStringLiteral("old"));
}

TEST(ShowMemoText, FindsForwardsBackwardsCaseAndWholeWords)
{
    const QString t = QStringLiteral("Error; error: errors ERROR");
    //                                0     6      13     20
    struct Row {
        qsizetype selStart, selEnd;
        bool down, matchCase, wholeWord;
        qsizetype found;
    };
    // Going down, a search starts at the end of the selection, so from 0..5 the next match is at
    // 7. Case matching skips Error at 0 and ERROR at 21, and whole words skip errors at 14. Going
    // up, a match must end no later than the selection start: from 21..26 the nearest is errors at
    // 14, or 7 with whole words, and from 4 even the match at 0 ends too late.
    const Row rows[] = {
        { 0, 0, true, false, false, 0 }, { 0, 5, true, false, false, 7 }, { 0, 5, true, true, false, 7 },
        { 8, 8, true, true, false, 14 }, { 8, 8, true, false, true, 21 }, // "errors" is no whole word
        { 22, 22, true, false, false, -1 }, { 26, 26, false, false, false, 21 },
        { 21, 26, false, false, false, 14 }, { 21, 26, false, false, true, 7 },
        { 7, 12, false, true, false, -1 },
        { 4, 4, false, false, false, -1 }, // a match must end before the selection
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.selStart << ".." << r.selEnd << (r.down ? " down" : " up"));
        EXPECT_EQ(
            FindInText(t, QStringLiteral("error"), r.selStart, r.selEnd, r.down, r.matchCase, r.wholeWord),
            r.found);
    }
    // An empty pattern or an empty text finds nothing.
    EXPECT_EQ(FindInText(t, QString(), 0, 0, true, false, false), -1);
    EXPECT_EQ(FindInText(QString(), QStringLiteral("x"), 0, 0, true, false, false), -1);
}

TEST(ShowMemoText, FileFilterForTheOpenDialog)
{
    // Pairs of name and pattern become Qt filter entries; *.* becomes *, and semicolons between
    // patterns become blanks.
    EXPECT_EQ(FileDialogFilter(QStringLiteral("Log files|*.log|all|*.*")),
        QStringLiteral("Log files (*.log);;all (*)"));
    EXPECT_EQ(FileDialogFilter(QStringLiteral("Texts|*.txt;*.log")), QStringLiteral("Texts (*.txt *.log)"));
    EXPECT_EQ(FileDialogFilter(QString()), QString());
}

// ---------------------------------------------------------------- page layout

TEST(ShowMemoPrint, DefaultPageKeepsMarginsHeaderAndPitch)
{
    // Default settings: margins of 200 left, 150 top, 100 right and 150 bottom, on a page of 2100
    // by 2970 in tenths of millimetres.
    TPrinterSettings s;
    QStringList lines;
    // 200 lines force at least three pages.
    for (int i = 0; i < 200; ++i)
        lines << QStringLiteral("line %1").arg(i);
    const QList<TPrintPage> pages = LayoutPrintPages(
        s, QSize(2100, 2970), QStringLiteral("Title"), QStringLiteral("/var/log/run.log"), lines, pitch20);
    ASSERT_GE(pages.size(), 3);

    // A 10 point font gives a line height of 35, while the lines below are placed 38 apart.
    EXPECT_EQ(PrintLineHeight(10), 35);
    const TPrintPage& first = pages.first();
    // Title at the top margin, page number ending at the right margin, the
    // file, the rule, then the text.
    EXPECT_EQ(first.at(0).Text, QStringLiteral("Title"));
    // Left margin 200, top margin 150.
    EXPECT_EQ(first.at(0).X, 200);
    EXPECT_EQ(first.at(0).Y, 150);
    EXPECT_TRUE(first.at(0).Bold);
    EXPECT_EQ(first.at(1).Text, QStringLiteral("Page: 1"));
    // The right edge is 2100 - 100 = 2000.
    EXPECT_EQ(first.at(1).X + pitch20(first.at(1).Text, true), 2000);
    EXPECT_EQ(first.at(1).Y, 150);
    EXPECT_EQ(first.at(2).Text, QStringLiteral("File: /var/log/run.log"));
    // One step of 38 below the title gives 150 + 38 = 188. The rule follows at 188 + 38 = 226, and
    // the first line at 246, 20 below the rule.
    EXPECT_EQ(first.at(2).Y, 188);
    EXPECT_EQ(first.at(3).Kind, TPrintOp::pkRule);
    EXPECT_EQ(first.at(3).X, 200);
    EXPECT_EQ(first.at(3).X2, 2000);
    EXPECT_EQ(first.at(3).Y, 226);
    EXPECT_EQ(first.at(4).Text, QStringLiteral("line 0"));
    EXPECT_FALSE(first.at(4).Bold);
    EXPECT_EQ(first.at(4).Y, 246);
    EXPECT_EQ(first.at(5).Y, 246 + 38);

    // The last line of a page begins above 282 mm; the next would not.
    const int lastY = first.last().Y;
    EXPECT_LT(lastY, 2820);
    EXPECT_GE(lastY + 38, 2820);
    // Every page repeats the header with its own page number.
    for (qsizetype p = 1; p < pages.size(); ++p) {
        EXPECT_EQ(pages.at(p).at(1).Text, QStringLiteral("Page: %1").arg(p + 1));
        EXPECT_EQ(pages.at(p).at(0).Y, 150);
    }
    QStringList all;
    for (qsizetype p = 0; p < pages.size(); ++p)
        all << bodyTexts(pages, static_cast<int>(p));
    // Across all pages the body lines come out in order, with none lost or split.
    EXPECT_EQ(all, lines);
}

TEST(ShowMemoPrint, LongLinesContinueWithAStarAfterBlankBackslashOrBrace)
{
    TPrinterSettings s;
    // Usable width 1800 = 90 characters, and a piece must stay below it.
    const QString words
        = QString(50, u'a') + u' ' + QString(30, u'b') + u'\\' + QString(20, u'c') + u'}' + QString(30, u'd');
    // Worked through: 50 a, a blank, 30 b and a backslash make 82 characters. Adding the 20 c and
    // the brace would make 103, which is over the limit of 89, so the last break character within
    // 89 is the backslash, and it stays on the first piece. The remaining 51 characters fit behind
    // the star and blank.
    QList<TPrintPage> pages
        = LayoutPrintPages(s, QSize(2100, 2970), QString(), QString(), { words }, pitch20);
    EXPECT_EQ(bodyTexts(pages, 0),
        (QStringList { QString(50, u'a') + u' ' + QString(30, u'b') + u'\\',
            QStringLiteral("* ") + QString(20, u'c') + u'}' + QString(30, u'd') }));

    // One long word is broken inside the word.
    pages = LayoutPrintPages(s, QSize(2100, 2970), QString(), QString(), { QString(200, u'x') }, pitch20);
    EXPECT_EQ(bodyTexts(pages, 0),
        (QStringList { QString(89, u'x'), QStringLiteral("* ") + QString(87, u'x'),
            QStringLiteral("* ") + QString(24, u'x') }));
}

TEST(ShowMemoPrint, APageTooNarrowForOneCharacterStillEnds)
{
    TPrinterSettings s;
    // A left margin of 1000 and a right margin of 1100 leave 2100 - 1000 - 1100 = 0 units of
    // width, so not even one character fits.
    s.Margins = QMargins(1000, 150, 1100, 150);
    const QList<TPrintPage> pages
        = LayoutPrintPages(s, QSize(2100, 2970), QString(), QString(), { QStringLiteral("abc") }, pitch20);
    // Each piece still takes one character, so the layout ends after three pieces.
    EXPECT_EQ(bodyTexts(pages, 0),
        (QStringList { QStringLiteral("a"), QStringLiteral("* b"), QStringLiteral("* c") }));
}

TEST(ShowMemoPrint, SelectsTheWantedTheDefaultOrTheFirstPrinter)
{
    FakePrinters p;
    // An empty catalog gives no name.
    EXPECT_EQ(SelectPrinterName(p, QStringLiteral("Office")), QString());
    p.Names = { QStringLiteral("Laser"), QStringLiteral("Office") };
    EXPECT_EQ(SelectPrinterName(p, QStringLiteral("Office")), QStringLiteral("Office"));
    // Without a default, a wanted name that is missing falls to the first printer; once a default
    // is set, it falls to the default, and so does an empty wanted name.
    EXPECT_EQ(SelectPrinterName(p, QStringLiteral("Gone")), QStringLiteral("Laser"));
    p.Default = QStringLiteral("Office");
    EXPECT_EQ(SelectPrinterName(p, QStringLiteral("Gone")), QStringLiteral("Office"));
    EXPECT_EQ(SelectPrinterName(p, QString()), QStringLiteral("Office"));
}

// ---------------------------------------------------------------- settings

TEST_F(ShowMemoTest, PrinterSettingsComeFromTheSectionWithDefaults)
{
    // With an empty file name the passed settings are left as they were.
    TPrinterSettings s;
    s.Feed = 7;
    s.PrtName = QStringLiteral("kept");
    LoadPrinterSettings(QString(), QStringLiteral("Printer"), s);
    EXPECT_EQ(s.PrtName, QStringLiteral("kept"));

    const QString missing = home.file(QStringLiteral("none.ini"));
    // A file that does not exist still becomes the settings file, and the settings get their
    // defaults.
    s = LoadPrinterSettings(missing, QStringLiteral("Printer"));
    EXPECT_EQ(PrinterSettingsFile(), missing);
    EXPECT_EQ(s.PrtName, QString());
    EXPECT_EQ(s.Margins, QMargins(200, 150, 100, 150));
    EXPECT_EQ(s.FontName, QStringLiteral("Courier New"));
    EXPECT_EQ(s.FontSize, 10);
    EXPECT_EQ(s.Orientation, poPortrait);

    const QString ini = home.file(QStringLiteral("LorvanSafe.ini"));
    {
        // The block closes the writer, so the file is complete before it is read.
        TUnicodeIniFile f(ini, TUnicodeIniFile::ForWrite);
        f.WriteString(QStringLiteral("Printer"), QStringLiteral("Printer"), QStringLiteral("Office"));
        f.WriteInteger(QStringLiteral("Printer"), QStringLiteral("TopMargin"), 100);
        f.WriteInteger(QStringLiteral("Printer"), QStringLiteral("LeftMargin"), 250);
        f.WriteString(QStringLiteral("Printer"), QStringLiteral("FontName"), QStringLiteral("Mono"));
        f.WriteInteger(QStringLiteral("Printer"), QStringLiteral("FontSize"), 12);
        f.WriteInteger(QStringLiteral("Printer"), QStringLiteral("FontStyle"), 0x103);
        f.WriteInteger(QStringLiteral("Printer"), QStringLiteral("Orientation"), 1);
    }
    // Feed is not in the file, so loading keeps the value set here.
    s.Feed = 7;
    LoadPrinterSettings(ini, QStringLiteral("Printer"), s);
    EXPECT_EQ(s.PrtName, QStringLiteral("Office"));
    // QMargins takes left, top, right and bottom: left and top come from the file, while right and
    // bottom keep 100 and 150.
    EXPECT_EQ(s.Margins, QMargins(250, 100, 100, 150));
    EXPECT_EQ(s.FontName, QStringLiteral("Mono"));
    EXPECT_EQ(s.FontSize, 12);
    EXPECT_EQ(s.FontStyle, static_cast<TFontStyles>(fsBold | fsItalic));
    EXPECT_EQ(s.Orientation, poLandscape);
    EXPECT_EQ(s.Feed, 7);

    {
        TUnicodeIniFile f(ini, TUnicodeIniFile::ForWrite);
        // Orientation 1 reads as landscape; 2 is expected to read as portrait.
        f.WriteInteger(QStringLiteral("Printer"), QStringLiteral("Orientation"), 2);
    }
    EXPECT_EQ(LoadPrinterSettings(ini, QStringLiteral("Printer")).Orientation, poPortrait);
}

TEST_F(ShowMemoTest, WindowSettingsAreReadAtCreationAndWrittenWhenFreed)
{
    const QString ini = home.file(QStringLiteral("LorvanSafe.ini"));
    {
        TUnicodeIniFile f(ini, TUnicodeIniFile::ForWrite);
        f.WriteInteger(QStringLiteral("View"), QStringLiteral("Top"), 40);
        f.WriteInteger(QStringLiteral("View"), QStringLiteral("Left"), 30);
        f.WriteInteger(QStringLiteral("View"), QStringLiteral("Width"), 640);
        f.WriteInteger(QStringLiteral("View"), QStringLiteral("Height"), 400);
        f.WriteInteger(QStringLiteral("View"), QStringLiteral("FontSize"), 11);
        f.WriteInteger(QStringLiteral("View"), QStringLiteral("FontStyle"), fsBold);
    }
    // The viewer takes its window settings file from the last LoadPrinterSettings call and reads
    // the View section when it is created.
    LoadPrinterSettings(ini, QStringLiteral("Printer"));
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log));
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(v->IniName(), ini);
    EXPECT_EQ(v->width(), 640);
    EXPECT_EQ(v->height(), 400);
    EXPECT_EQ(v->Memo->font().pointSize(), 11);
    EXPECT_TRUE(v->Memo->font().bold());

    // Freeing writes back the size and font as they are after these changes: Width 700, Height
    // 420, FontSize 9, and italic alone as the style.
    v->resize(700, 420);
    QFont f = v->Memo->font();
    f.setBold(false);
    f.setItalic(true);
    f.setPointSize(9);
    v->Memo->setFont(f);
    FreeTextViewer();
    auto read = TUnicodeIniFile::CreateForRead(ini);
    EXPECT_EQ(read->ReadInteger(QStringLiteral("View"), QStringLiteral("Width"), 0), 700);
    EXPECT_EQ(read->ReadInteger(QStringLiteral("View"), QStringLiteral("Height"), 0), 420);
    EXPECT_EQ(read->ReadInteger(QStringLiteral("View"), QStringLiteral("FontSize"), 0), 9);
    EXPECT_EQ(read->ReadInteger(QStringLiteral("View"), QStringLiteral("FontStyle"), 0), fsItalic);
}

TEST_F(ShowMemoTest, NoSettingsFileMeansNoWindowSettings)
{
    const QString ini = home.file(QStringLiteral("missing.ini"));
    // The file does not exist, so the viewer uses no settings file and freeing it does not create
    // one.
    LoadPrinterSettings(ini, QStringLiteral("Printer"));
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log));
    EXPECT_EQ(v->IniName(), QString());
    FreeTextViewer();
    EXPECT_FALSE(QFileInfo::exists(ini));

    // (0, -1) asks for no window settings even when the file is there.
    WriteFileBytes(ini, QByteArray());
    ShowTextFile(QStringLiteral("Log"), write(QStringLiteral("b.log"), Log), QPoint(0, -1), stShow,
        AllButtons, TPrinterSettings(), false, 0);
    EXPECT_EQ(TextViewer()->IniName(), QString());
}

// ---------------------------------------------------------------- loading

TEST_F(ShowMemoTest, LoadsUtf8Utf16AndAnsiFiles)
{
    const QString text = QStringLiteral("Sicherung läuft – 10 €\nFehler: Größe\n");
    QByteArray le("\xFF\xFE"), be("\xFE\xFF");
    // The UTF-16 rows are built from the CRLF form, yet the memo is expected to show them with
    // plain LF breaks like the other rows.
    const QString crlf = QString(text).replace(u'\n', QStringLiteral("\r\n"));
    for (QChar c : crlf) {
        le.append(static_cast<char>(c.unicode() & 0xFF)).append(static_cast<char>(c.unicode() >> 8));
        be.append(static_cast<char>(c.unicode() >> 8)).append(static_cast<char>(c.unicode() & 0xFF));
    }
    const QString ansiText = QStringLiteral("Sicherung läuft 10 €\nFehler: Größe\n");
    struct Row {
        const char* name;
        QByteArray bytes;
        QString shown;
    };
    const Row rows[] = {
        { "utf8.log", text.toUtf8(), text },
        { "utf8bom.log", "\xEF\xBB\xBF" + text.toUtf8(), text },
        { "utf16le.log", le, text },
        { "utf16be.log", be, text },
        { "ansi.log", StringToAnsi(ansiText), ansiText },
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        TShowTextDialog* v = show(write(QString::fromLatin1(r.name), r.bytes));
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->isVisible());
        EXPECT_EQ(v->Memo->toPlainText(), r.shown);
        EXPECT_EQ(v->MemoLineCount(), 2);
        EXPECT_EQ(v->TextName, home.file(QString::fromLatin1(r.name)));
        // The title is the caption followed by the file name in brackets.
        EXPECT_EQ(v->windowTitle(), QStringLiteral("Log [") + v->TextName + u']');
        FreeTextViewer();
    }
}

TEST_F(ShowMemoTest, LineArgumentPlacesTheCaret)
{
    const QString path = write(QStringLiteral("a.log"), Log);
    TShowTextDialog* v = show(path, 1);
    EXPECT_EQ(v->CaretLine(), 0);
    EXPECT_EQ(caretPos(v), 0);
    EXPECT_EQ(v->StatusText(0), QStringLiteral(" Line: 1 of 8"));
    FreeTextViewer();

    v = show(path, 3);
    EXPECT_EQ(v->CaretLine(), 2);
    EXPECT_EQ(v->StatusText(0), QStringLiteral(" Line: 3 of 8"));
    FreeTextViewer();

    // Each of these values puts the caret at the end of the text, on the empty eighth line after
    // the final break.
    for (int line : { -1, 0, 7, 100 }) {
        SCOPED_TRACE(line);
        v = show(path, line);
        EXPECT_EQ(caretPos(v), endPos(v));
        EXPECT_EQ(v->StatusText(0), QStringLiteral(" Line: 8 of 8"));
        FreeTextViewer();
    }
}

TEST_F(ShowMemoTest, WrappedLinesCountAsTheMemoShowsThem)
{
    // 120 words of about seven characters each make one line far wider than the window, so the
    // memo wraps it.
    QString longLine;
    for (int i = 0; i < 120; ++i)
        longLine += QStringLiteral("word%1 ").arg(i);
    TShowTextDialog* v = show(write(QStringLiteral("w.log"), ("first\n" + longLine + "\nlast\n").toUtf8()));
    // MemoLineCount and MemoLines count wrapped lines as shown on screen, so joining the middle
    // ones gives back the long line.
    const int n = v->MemoLineCount();
    EXPECT_GT(n, 3);
    const QStringList shown = v->MemoLines(0, n - 1);
    EXPECT_EQ(shown.size(), n);
    EXPECT_EQ(shown.first(), QStringLiteral("first"));
    EXPECT_EQ(shown.last(), QStringLiteral("last"));
    EXPECT_EQ(shown.mid(1, n - 2).join(QString()), longLine);
}

TEST_F(ShowMemoTest, MissingFileShowsAnErrorAndNoWindow)
{
    const QString path = home.file(QStringLiteral("gone.log"));
    show(path);
    ASSERT_EQ(service.Messages.size(), 1u);
    EXPECT_EQ(service.Messages[0].DlgType, mdtError);
    // Exactly one error message names the file, and the viewer stays hidden.
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("File: \"") + path + QStringLiteral("\" not found!"));
    EXPECT_FALSE(TextViewer()->isVisible());
}

TEST_F(ShowMemoTest, TooLargeFileShowsOneErrorLine)
{
    const QString path = home.file(QStringLiteral("huge.log"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(qint64(1) << 31)); // sparse: costs no disk
    }
    // A file of 2^31 bytes is not loaded; instead the memo holds one error line naming it.
    TShowTextDialog* v = show(path);
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("*** Error loading file: \"") + path + u'"');
}

TEST_F(ShowMemoTest, UnreadableFileRaisesToTheCaller)
{
    // Write-only for its owner; even root cannot read from it.
    const QString path = QStringLiteral("/proc/self/clear_refs");
    ASSERT_TRUE(QFileInfo(path).isFile());
    // A read failure throws ETextFileError out of show() instead of showing a message, and the
    // viewer stays hidden.
    EXPECT_THROW(show(path), ETextFileError);
    EXPECT_FALSE(TextViewer()->isVisible());
    EXPECT_TRUE(service.Messages.empty());
}

TEST_F(ShowMemoTest, SecondCallWhileVisibleOnlyReplacesTheFile)
{
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log));
    const QString title = v->windowTitle();
    const QString other = write(QStringLiteral("b.log"), "other text\n");
    // A second call while the viewer is visible keeps its caption and buttons. Only the file and
    // the text change, and Open stays visible although only Print was asked for.
    ShowTextFile(QStringLiteral("Something else"), other, DefaultDialogPos, stShow, { sbPrint },
        TPrinterSettings(), true, 0);
    EXPECT_EQ(TextViewer(), v);
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("other text\n"));
    EXPECT_EQ(v->TextName, other);
    EXPECT_EQ(v->windowTitle(), title);
    EXPECT_TRUE(v->OpenBtn->isVisible());

    // Closing keeps the viewer for the next call.
    PressKey(v, Qt::Key_Escape);
    EXPECT_FALSE(v->isVisible());
    EXPECT_EQ(TextViewer(), v);
}

TEST_F(ShowMemoTest, ChosenButtonsAreLaidOutInOrder)
{
    // The buttons appear in a fixed order, Open with Update, then Search, then the error pair, and
    // not in the order given; sbOpen also brings Update, and sbError brings both error buttons.
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log), 1, { sbSearch, sbOpen, sbError });
    EXPECT_TRUE(v->OpenBtn->isVisible());
    EXPECT_TRUE(v->UpdateBtn->isVisible());
    EXPECT_TRUE(v->SearchBtn->isVisible());
    EXPECT_TRUE(v->PrevErrBtn->isVisible());
    EXPECT_TRUE(v->NextErrBtn->isVisible());
    for (QPushButton* b :
        { v->FontBtn, v->EncBtn, v->PrintBtn, v->DeleteBtn, v->PrevSectBtn, v->NextSectBtn })
        EXPECT_FALSE(b->isVisible()) << b->objectName().toStdString();
    // In pixels, Open sits at 2, Update at 102, Search at 137 and the error buttons at 237 and
    // 272; the end button sits 3 pixels in from the top panel's right edge.
    EXPECT_EQ(v->OpenBtn->x(), 2);
    EXPECT_EQ(v->UpdateBtn->x(), 2 + 101 - 1);
    EXPECT_EQ(v->SearchBtn->x(), 2 + 100 + 35);
    EXPECT_EQ(v->PrevErrBtn->x(), 2 + 100 + 35 + 100);
    EXPECT_EQ(v->NextErrBtn->x(), 2 + 100 + 35 + 100 + 35);
    EXPECT_EQ(v->PrevErrBtn->toolTip(), QStringLiteral("Previous error"));
    EXPECT_TRUE(v->EndeBtn->isVisible());
    EXPECT_EQ(v->EndeBtn->geometry().right(), v->pnTop->width() - 3);
}

// ---------------------------------------------------------------- navigation

TEST_F(ShowMemoTest, SectionAndErrorJumps)
{
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log));
    v->NextSectBtn->click();
    EXPECT_EQ(v->CaretLine(), 0);
    EXPECT_EQ(selected(v), QStringLiteral("LvRestore"));
    v->NextSectBtn->click();
    EXPECT_EQ(v->CaretLine(), 4);
    EXPECT_EQ(v->StatusText(0), QStringLiteral(" Line: 5 of 8"));
    EXPECT_EQ(v->StatusText(1), QString());

    v->NextSectBtn->click();
    EXPECT_EQ(caretPos(v), endPos(v));
    EXPECT_EQ(v->StatusText(1), QStringLiteral("No further sections!"));
    EXPECT_EQ(v->StatusText(0), QStringLiteral(" Line: 8 of 8"));

    v->PrevErrBtn->click();
    EXPECT_EQ(v->CaretLine(), 5);
    EXPECT_EQ(v->StatusText(1), QString());
    v->PrevErrBtn->click();
    EXPECT_EQ(v->CaretLine(), 2);
    v->PrevErrBtn->click();
    EXPECT_EQ(caretPos(v), 0);
    EXPECT_EQ(v->StatusText(1), QStringLiteral("No further errors!"));

    // The next error jump selects the marker itself.
    v->NextErrBtn->click();
    EXPECT_EQ(v->CaretLine(), 2);
    EXPECT_EQ(selected(v), QStringLiteral("  *** "));
    EXPECT_EQ(v->StatusText(1), QString());
}

TEST_F(ShowMemoTest, F3GoesOnInTheDirectionOfTheLastJump)
{
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log + "LvRestore run 3\n"));
    v->NextSectBtn->click();
    EXPECT_EQ(v->CaretLine(), 0);
    // F3 repeats the last jump downwards, and Shift+F3 goes the other way.
    PressKey(v, Qt::Key_F3);
    EXPECT_EQ(v->CaretLine(), 4);
    PressKey(v, Qt::Key_F3);
    EXPECT_EQ(v->CaretLine(), 7);
    PressKey(v, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(v->CaretLine(), 4);

    v->PrevSectBtn->click();
    EXPECT_EQ(v->CaretLine(), 0);
    v->Memo->setTextCursor(QTextCursor(v->Memo->document()->findBlockByNumber(6)));
    PressKey(v, Qt::Key_F3);
    EXPECT_EQ(v->CaretLine(), 4);
    // No jump here showed a message box.
    EXPECT_TRUE(service.Messages.empty());
}

TEST_F(ShowMemoTest, CtrlFOpensTheFindDialogAndMissesAreReported)
{
    // Ctrl+F opens the find dialog even though the search button is hidden.
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log), 1, { sbPrint });
    EXPECT_FALSE(v->SearchBtn->isVisible());
    PressKey(v, Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(v->FindDialog->isVisible());
    v->FindDialog->edtFindText->setText(QStringLiteral("FILE B"));
    v->FindDialog->rbDown->setChecked(true);
    v->FindDialog->btFindNext->click();
    EXPECT_EQ(v->CaretLine(), 3);
    EXPECT_EQ(selected(v), QStringLiteral("file b"));

    // With case matching the next search misses, shows one message and leaves the caret where it
    // was.
    v->FindDialog->cbMatchCase->setChecked(true);
    v->FindDialog->btFindNext->click();
    ASSERT_EQ(service.Messages.size(), 1u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("\"FILE B\" not found!"));
    EXPECT_EQ(v->CaretLine(), 3);
}

// ---------------------------------------------------------------- code page

TEST_F(ShowMemoTest, CodePagePopupReloadsInTheChosenCodePage)
{
    // The bytes after Gr are first read as code page 1252, as the expected text shows.
    TShowTextDialog* v = show(write(QStringLiteral("dos.txt"),
        QByteArray("Gr\x81\xE1"
                   "e\n")));
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("Gr\u0081\u00E1e\n")); // read as 1252
    v->EncBtn->click();
    TListSelectDialog* popup = v->ListSelectDialog;
    ASSERT_TRUE(popup->isVisible());
    // Entry 0 is Automatic with value 0 and is preselected for code page 0; the list keeps its
    // order and fits within the memo's height.
    EXPECT_EQ(popup->GetItem(0), QStringLiteral(" Automatic"));
    EXPECT_EQ(popup->ItemValue(0), 0);
    EXPECT_EQ(popup->ItemIndex(), 0);
    EXPECT_FALSE(popup->Sorted());
    EXPECT_LE(popup->height(), v->Memo->height());
    int row = -1;
    // Looks up the row whose value is 437 instead of relying on its position.
    for (int i = 0; i < popup->Count(); ++i)
        if (popup->ItemValue(i) == 437)
            row = i;
    ASSERT_GE(row, 0);
    EXPECT_EQ(popup->GetItem(row), QStringLiteral("OEM - United States - (437)"));
    popup->lbSelect->setCurrentRow(row);
    // Return on the list chooses the row, closes the popup and reloads the file in code page 437.
    PressKey(popup, Qt::Key_Return, Qt::NoModifier, popup->lbSelect);
    EXPECT_FALSE(popup->isVisible());
    EXPECT_EQ(v->CodePage(), 437);
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("Grüße\n"));
}

TEST_F(ShowMemoTest, AutomaticTakesUtf8WithMarkAndAnsiWithout)
{
    const QString bom = write(QStringLiteral("bom.txt"), QByteArray("\xEF\xBB\xBF\xC3\xA4"));
    const QString ansi = write(QStringLiteral("ansi.txt"), QByteArray("\xC4\xE4"));
    TShowTextDialog* v = show(bom, 1, AllButtons, 1252);
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("ï»¿Ã¤")); // 1252 has no mark of its own
    v->EncBtn->click();
    // Row 0, Automatic, reloads with code page 0, which honours the UTF-8 mark.
    v->ListSelectDialog->lbSelect->setCurrentRow(0);
    PressKey(v->ListSelectDialog, Qt::Key_Return, Qt::NoModifier, v->ListSelectDialog->lbSelect);
    EXPECT_EQ(v->CodePage(), 0);
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("ä"));
    // With code page 0, bytes that carry no mark and are not valid UTF-8 are read in the ANSI code
    // page.
    ShowTextFile(
        QStringLiteral("Log"), ansi, DefaultDialogPos, stShow, AllButtons, TPrinterSettings(), false, 0);
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("Ää"));
}

TEST_F(ShowMemoTest, UnknownCodePageFallsBackToTheAnsiCodePage)
{
    // 99999 is no known code page, so one error message appears and the ANSI code page is used.
    TShowTextDialog* v = show(write(QStringLiteral("a.txt"), QByteArray("\xE4")), 1, AllButtons, 99999);
    ASSERT_EQ(service.Messages.size(), 1u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("Invalid code page - Windows default is used!"));
    EXPECT_EQ(service.Messages[0].DlgType, mdtError);
    EXPECT_EQ(v->CodePage(), AnsiCodePage());
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("ä"));
}

// ---------------------------------------------------------------- deleting

TEST_F(ShowMemoTest, DeletingSelectedTextRewritesTheFile)
{
    // CRLF breaks and one non-ASCII byte.
    const QString path = write(QStringLiteral("a.log"), "keep \xE4\r\ndrop this\r\nend\r\n");
    TShowTextDialog* v = show(path);
    auto selectLine1 = [&] {
        QTextCursor c(v->Memo->document()->findBlockByNumber(1));
        c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
        v->Memo->setTextCursor(c);
    };

    // The Delete key writes the ANSI code page, the button UTF-8 with a
    // mark; the line breaks stay as they were.
    selectLine1();
    // Answering No keeps the file unchanged; the question appears 200 to the right of and 100
    // below the viewer's corner.
    service.MessageAnswers.push_back(mrNo);
    PressKey(v, Qt::Key_Delete, Qt::NoModifier, v->Memo);
    ASSERT_EQ(service.Messages.size(), 1u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("Delete selected text?"));
    EXPECT_EQ(service.Messages[0].DlgType, mdtConfirm);
    EXPECT_EQ(service.Messages[0].Pos, QPoint(v->x() + 200, v->y() + 100));
    EXPECT_EQ(ReadFileBytes(path), QByteArray("keep \xE4\r\ndrop this\r\nend\r\n"));

    service.MessageAnswers.push_back(mrYes);
    // Answering Yes rewrites the file without the line. The byte for the non-ASCII character is
    // unchanged, so the ANSI code page was used, and the memo stays read-only.
    PressKey(v, Qt::Key_Delete, Qt::NoModifier, v->Memo);
    EXPECT_EQ(ReadFileBytes(path), QByteArray("keep \xE4\r\nend\r\n"));
    EXPECT_TRUE(v->Memo->isReadOnly());

    // Now only the text of the last line, without its break, is selected.
    v->Memo->setTextCursor(QTextCursor(v->Memo->document()->findBlockByNumber(1)));
    QTextCursor c = v->Memo->textCursor();
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    v->Memo->setTextCursor(c);
    service.MessageAnswers.push_back(mrYes);
    // The button writes UTF-8 with a mark; the emptied line keeps its CRLF break, and the file
    // remains.
    v->DeleteBtn->click();
    EXPECT_EQ(ReadFileBytes(path), QByteArray("\xEF\xBB\xBFkeep \xC3\xA4\r\n\r\n"));
    EXPECT_TRUE(QFileInfo::exists(path));
}

TEST_F(ShowMemoTest, TextTheAnsiCodePageCannotHoldIsSavedAsUtf8)
{
    const QString path = write(QStringLiteral("a.log"), QStringLiteral("Привет\nline\n").toUtf8());
    TShowTextDialog* v = show(path);
    QTextCursor c(v->Memo->document()->findBlockByNumber(1));
    c.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor);
    v->Memo->setTextCursor(c);
    service.MessageAnswers.push_back(mrYes);
    PressKey(v, Qt::Key_Delete, Qt::NoModifier, v->Memo);
    // The remaining text cannot be held by the ANSI code page, so the Delete key writes it as
    // UTF-8 with a mark; the LF break stays LF.
    EXPECT_EQ(ReadFileBytes(path), "\xEF\xBB\xBF" + QStringLiteral("Привет\n").toUtf8());
}

TEST_F(ShowMemoTest, DeletingTheFileAsksAndNeverFollowsALink)
{
    const QString target = write(QStringLiteral("real.log"), Log);
    const QString link = home.file(QStringLiteral("link.log"));
    ASSERT_TRUE(QFile::link(target, link));
    // The viewer opens the file through the link.
    TShowTextDialog* v = show(link);

    // No answer is queued, so the question is not answered with Yes and nothing is deleted.
    v->DeleteBtn->click();
    ASSERT_EQ(service.Messages.size(), 1u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("Delete file \"") + link + QStringLiteral("\"?"));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_TRUE(v->isVisible()); // a kept viewer stays open

    service.MessageAnswers.push_back(mrYes);
    // With Yes, only the link goes; its target keeps its bytes, and the memo is emptied.
    v->DeleteBtn->click();
    EXPECT_FALSE(QFileInfo(link).isSymLink());
    EXPECT_FALSE(QFileInfo::exists(link));
    EXPECT_EQ(ReadFileBytes(target), Log);
    EXPECT_TRUE(v->Memo->toPlainText().isEmpty());
}

TEST_F(ShowMemoTest, ModalViewerClosesAfterTheDeleteQuestion)
{
    const QString path = write(QStringLiteral("a.log"), Log);
    // The answer to the delete question is queued before the modal run, because the question is
    // asked inside it.
    service.MessageAnswers.push_back(mrYes);
    bool sawText = false;
    // Runs once the modal viewer is up; deleting in a modal viewer also ends its run.
    WhenModal([&](QWidget* w) {
        auto* v = qobject_cast<TShowTextDialog*>(w);
        ASSERT_NE(v, nullptr);
        sawText = v->Memo->toPlainText() == QString::fromUtf8(Log);
        EXPECT_EQ(v->DlgType(), stModal);
        v->DeleteBtn->click();
    });
    // Blocks until the modal viewer closes.
    ShowTextFile(
        QStringLiteral("Log"), path, DefaultDialogPos, stModal, AllButtons, TPrinterSettings(), true, 0);
    EXPECT_TRUE(sawText);
    EXPECT_FALSE(QFileInfo::exists(path));
    // A modal viewer is freed after its run.
    EXPECT_EQ(TextViewer(), nullptr);
}

// ---------------------------------------------------------------- open

TEST_F(ShowMemoTest, OpenButtonLoadsAnotherFile)
{
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log));
    const QString other = write(QStringLiteral("b.log"), "second file\n");
    WhenModal([&](QWidget* w) {
        auto* dlg = qobject_cast<QFileDialog*>(w);
        ASSERT_NE(dlg, nullptr);
        // The open dialog starts in the current file's folder and carries the viewer's caption.
        EXPECT_EQ(dlg->directory().absolutePath(), home.path());
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Log"));
        dlg->selectFile(other);
        static_cast<QDialog*>(dlg)->accept(); // QFileDialog checks the choice
    });
    // The chosen file replaces the text, the file name and the title.
    v->OpenBtn->click();
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("second file\n"));
    EXPECT_EQ(v->TextName, other);
    EXPECT_EQ(v->windowTitle(), QStringLiteral("Log [") + other + u']');

    // Update reads the file again.
    WriteFileBytes(other, "changed\n");
    v->UpdateBtn->click();
    EXPECT_EQ(v->Memo->toPlainText(), QStringLiteral("changed\n"));
}

// ---------------------------------------------------------------- printing

TEST_F(ShowMemoTest, WithoutPrinterThePrintButtonIsDisabled)
{
    // The wanted printer Office is not in the catalog. With no printers at all, Print is disabled
    // and the name is cleared; with Laser alone, Laser is chosen.
    TPrinterSettings prt;
    prt.PrtName = QStringLiteral("Office");
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log), 1, AllButtons, 0, prt);
    EXPECT_FALSE(v->PrintBtn->isEnabled());
    EXPECT_EQ(v->PrinterSettings.PrtName, QString());
    FreeTextViewer();

    printers.Names = { QStringLiteral("Laser") };
    v = show(write(QStringLiteral("a.log"), Log), 1, AllButtons, 0, prt);
    EXPECT_TRUE(v->PrintBtn->isEnabled());
    EXPECT_EQ(v->PrinterSettings.PrtName, QStringLiteral("Laser"));
}

TEST_F(ShowMemoTest, TheSystemsPrinterListDecidesWithoutATestCatalog)
{
    // Without a test catalog, the system's printer list decides whether Print is enabled.
    SetPrinterCatalog(nullptr);
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log));
    EXPECT_EQ(v->PrintBtn->isEnabled(), !QPrinterInfo::availablePrinterNames().isEmpty());
}

TEST_F(ShowMemoTest, PrintsToAPdfFile)
{
    QByteArray text;
    for (int i = 0; i < 150; ++i)
        text += "line " + QByteArray::number(i) + "\n";
    TPrinterSettings prt;
    // Landscape in the settings must reach the printer's page layout.
    prt.Orientation = poLandscape;
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), text), 1, AllButtons, 0, prt);
    const QString pdf = home.file(QStringLiteral("out.pdf"));
    // Printing to a PDF file avoids a real printer.
    v->Printer()->setOutputFormat(QPrinter::PdfFormat);
    v->Printer()->setOutputFileName(pdf);
    ASSERT_TRUE(v->PrintText(true, false));
    EXPECT_EQ(v->Printer()->pageLayout().orientation(), QPageLayout::Landscape);

    const QByteArray bytes = ReadFileBytes(pdf);
    ASSERT_TRUE(bytes.startsWith("%PDF"));
    const QRectF mm = v->Printer()->pageRect(QPrinter::Millimeter);
    // The printer's page in millimetres times ten gives tenths of millimetres, the unit
    // LayoutPrintPages works in, so the same layout yields the expected page count; the lines are
    // short, so the pitch used does not change the count.
    const QSize page(qRound(mm.width()) * 10, qRound(mm.height()) * 10);
    const int expected = static_cast<int>(
        LayoutPrintPages(prt, page, QStringLiteral("Log"), v->TextName, v->MemoLines(0, 149), pitch20)
            .size());
    EXPECT_GE(expected, 4);
    const qsizetype pages
        = QString::fromLatin1(bytes).count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]")));
    EXPECT_EQ(pages, expected);
    // The document name is the window title.
    EXPECT_EQ(v->Printer()->docName(), v->windowTitle());

    // The selected lines only: lines 10 to 12 fit on one page.
    QTextCursor c(v->Memo->document()->findBlockByNumber(10));
    c.setPosition(v->Memo->document()->findBlockByNumber(12).position() + 2, QTextCursor::KeepAnchor);
    v->Memo->setTextCursor(c);
    // Removed first, so the count sees only the new output.
    QFile::remove(pdf);
    ASSERT_TRUE(v->PrintText(true, true));
    EXPECT_EQ(QString::fromLatin1(ReadFileBytes(pdf))
                  .count(QRegularExpression(QStringLiteral("/Type\\s*/Page[^s]"))),
        1);
}

TEST_F(ShowMemoTest, PrintButtonAsksForTheSelectionThenShowsThePrintDialog)
{
    // A printer must exist, or Print would be disabled.
    printers.Names = { QStringLiteral("Laser") };
    TShowTextDialog* v = show(write(QStringLiteral("a.log"), Log));
    const QString pdf = home.file(QStringLiteral("never.pdf"));
    v->Printer()->setOutputFileName(pdf);
    // With a selection, Print first asks whether to print only the selected lines.
    QTextCursor c(v->Memo->document()->findBlockByNumber(1));
    c.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
    v->Memo->setTextCursor(c);
    bool dialogShown = false;
    // Rejecting the print dialog cancels printing, so no PDF is written.
    WhenModal([&](QWidget* w) {
        dialogShown = qobject_cast<QPrintDialog*>(w) != nullptr;
        static_cast<QDialog*>(w)->reject();
    });
    v->PrintBtn->click();
    EXPECT_TRUE(dialogShown);
    ASSERT_EQ(service.Messages.size(), 1u);
    EXPECT_EQ(service.Messages[0].Hint, QStringLiteral("Print selected lines?"));
    EXPECT_FALSE(QFileInfo::exists(pdf));
}

} // namespace
