/*
 * Drives the memo dialog through complete modal runs. WhenModal registers a callback that receives
 * the dialog once it is shown, the callback acts as the user would, and the test then checks what
 * RunMemoDialog returned and what it wrote back into the text. The tests cover four things: Enter
 * adding a line instead of closing, OK writing back while Escape keeps the old text, comma text
 * being split into lines and joined again, and the width rule. They also check that the public
 * wrapper asks the dialog service instead of opening a dialog.
 */
#include "DialogTestSupport.h"
#include "MemoDlg.h"
#include "WinUtils.h"

#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// WhenModal must be armed before RunMemoDialog, because that call blocks until the dialog closes.
// Every Driver below ends the run itself through OK, Escape or close().
bool runMemo(
    QString& Text, bool Comma, std::function<void(TMemoDialog*)> Driver, const QString& Title = QString())
{
    WhenModal([Driver](QWidget* w) { Driver(static_cast<TMemoDialog*>(w)); });
    return RunMemoDialog(DefaultDialogPos, Title, QStringLiteral("Lines:"), Text, Comma);
}

} // namespace

TEST(MemoDlg, EnterStartsALineAndOkReturnsTheText)
{
    QString text = QStringLiteral("first");
    EXPECT_TRUE(runMemo(text, false, [](TMemoDialog* d) {
        EXPECT_EQ(d->windowTitle(), QString()); // an empty title shows as such
        EXPECT_EQ(d->focusWidget(), d->Memo);
        // The cursor stands after the five characters of "first", so the Enter pressed next starts
        // the new line after that word.
        EXPECT_EQ(d->Memo->textCursor().position(), 5);
        PressKey(d, Qt::Key_Return);
        // Enter stays in the memo as a line break and does not accept the dialog.
        EXPECT_TRUE(d->isVisible());
        d->Memo->insertPlainText(QStringLiteral("second"));
        d->OKBtn->click();
    }));
    EXPECT_EQ(text, QStringLiteral("first\nsecond"));

    // This run starts from the text the first one wrote back. Escape must return false and leave
    // that text untouched, even though the memo was changed.
    EXPECT_FALSE(runMemo(text, false, [](TMemoDialog* d) {
        d->Memo->setPlainText(QStringLiteral("dropped"));
        PressKey(d, Qt::Key_Escape);
    }));
    EXPECT_EQ(text, QStringLiteral("first\nsecond"));
}

TEST(MemoDlg, CommaTextBecomesLinesAndBack)
{
    // Quoted items may hold blanks, and a doubled quote inside quotes stands for one quote, so
    // "say ""hi""" becomes say "hi".
    QString text = QStringLiteral("alpha,\"two words\",\"say \"\"hi\"\"\"");
    EXPECT_TRUE(runMemo(text, true, [](TMemoDialog* d) {
        EXPECT_EQ(d->Memo->toPlainText(), QStringLiteral("alpha\ntwo words\nsay \"hi\""));
        d->Memo->appendPlainText(QStringLiteral("a,b"));
        d->OKBtn->click();
    }));
    // On the way back, an item holding a blank, a comma or a quote is quoted again, so the
    // appended a,b returns as "a,b".
    EXPECT_EQ(text, QStringLiteral("alpha,\"two words\",\"say \"\"hi\"\"\",\"a,b\""));
}

TEST(MemoDlg, WidthGrowsButStaysWithinHalfTheWorkArea)
{
    QString wide = QString(40, u'n');
    runMemo(wide, false, [&](TMemoDialog* d) {
        // The expected width is the text width plus ten percent, cut to an integer, but never
        // under 301. A text 300 pixels wide, for example, needs 330.
        const int needed = TextWidthForFont(wide, d->Memo->font()) * 110 / 100;
        EXPECT_EQ(d->width(), std::max(301, needed));
        d->close();
    });
    QString huge = QString(2000, u'n');
    runMemo(huge, false, [](TMemoDialog* d) {
        // 2000 characters are wider than the limit, so the width stops at exactly half the
        // available width of the dialog's own screen.
        const int half = d->screen()->availableGeometry().width() / 2;
        EXPECT_EQ(d->width(), half);
        d->close();
    });
}

TEST(MemoDlg, CommaTextRules)
{
    struct Row {
        QString text;
        QStringList lines;
    };
    // Blanks around items are dropped, not turned into empty items. Adjacent or trailing commas do
    // give empty lines, a quote left open takes the rest of the text, and an empty text gives no
    // lines at all.
    const Row rows[] = {
        { QStringLiteral("a,b,c"), { QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c") } },
        { QStringLiteral("a b"), { QStringLiteral("a"), QStringLiteral("b") } }, // a blank separates too
        { QStringLiteral("\"a b\",c"), { QStringLiteral("a b"), QStringLiteral("c") } },
        { QStringLiteral("a,,b"), { QStringLiteral("a"), QString(), QStringLiteral("b") } },
        { QStringLiteral("a,"), { QStringLiteral("a"), QString() } },
        { QStringLiteral("  a , b "), { QStringLiteral("a"), QStringLiteral("b") } },
        { QStringLiteral("\"x\"\"y\""), { QStringLiteral("x\"y") } },
        { QStringLiteral("\"open"), { QStringLiteral("open") } },
        { QString(), {} },
    };
    for (const Row& r : rows)
        EXPECT_EQ(CommaTextToLines(r.text), r.lines) << r.text.toStdString();

    // An empty last line leaves a trailing comma. A list holding only one empty line is written as
    // two quotes, which keeps it apart from the empty list, written as an empty text.
    EXPECT_EQ(
        LinesToCommaText({ QStringLiteral("a"), QStringLiteral("b c"), QStringLiteral("d,e"), QString() }),
        QStringLiteral("a,\"b c\",\"d,e\","));
    EXPECT_EQ(LinesToCommaText({ QString() }), QStringLiteral("\"\""));
    EXPECT_EQ(LinesToCommaText({}), QString());
    const QStringList round
        = { QStringLiteral("x \"q\""), QStringLiteral("plain"), QStringLiteral("tab\there") };
    // A line with a quote and one with a tab survive the trip to comma text and back unchanged.
    EXPECT_EQ(CommaTextToLines(LinesToCommaText(round)), round);
}

TEST(MemoDlg, WrapperAsksTheService)
{
    // The scripted service answers in place of a real dialog. InputMemoText returns false, keeps
    // the text and records one memo request with comma text off.
    TScriptedDialogService svc;
    TScopedDialogService use(&svc);
    QString text = QStringLiteral("keep");
    EXPECT_FALSE(InputMemoText(DefaultDialogPos, QStringLiteral("T"), QStringLiteral("D"), text));
    EXPECT_EQ(text, QStringLiteral("keep"));
    ASSERT_EQ(svc.Inputs.size(), 1u);
    EXPECT_EQ(svc.Inputs[0].Kind, ikMemo);
    EXPECT_FALSE(svc.Inputs[0].UseCommaText);
}
