/*
 * Checks the form and system helpers. These cover MulDiv rounding, keeping a form inside a work
 * area with margins that grow with the ppi, line counts and text widths, glyph and combo scaling,
 * control corners in screen coordinates, tab stops and shutdown requests. The shutdown tests put
 * in a recording session control and a confirm handler. SessionScope clears both when a test ends,
 * so no later test sees them. Child widgets are created with new under a stack-held parent, which
 * owns them.
 */
#include "Session.h"
#include "TestSupport.h"
#include "WinUtils.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>

#include <gtest/gtest.h>

#include <vector>

namespace {

// Records what would have been asked of logind.
class RecordingSession : public ISessionControl {
public:
    // One recorded request: the action asked for and whether it was forced.
    struct Call {
        TSessionAction action;
        bool force;
    };
    std::vector<Call> Calls;
    // What Request answers, so a test can make the session refuse.
    bool Accept = true;
    bool Request(TSessionAction Action, bool Force) override
    {
        Calls.push_back({ Action, Force });
        return Accept;
    }
};

class SessionScope {
public:
    explicit SessionScope(ISessionControl* c) { Session::SetCurrent(c); }
    ~SessionScope()
    {
        Session::SetCurrent(nullptr);
        // The confirm handler is set outside the scope, but it is cleared here too, because its
        // lambda refers to locals of the test.
        SetSystemConfirmHandler(nullptr);
    }
};

} // namespace

TEST(WinUtils, MulDivRoundsHalfAwayFromZero)
{
    struct Case {
        int a, b, c, expected;
    };
    // The results round half away from zero: 100*114/96 is 118.75 and becomes 119, 100*115/96 is
    // 119.79 and becomes 120, and 5*1/2 is 2.5 and becomes 3, while -2.5 becomes -3. A zero
    // divisor gives -1.
    const Case cases[] = {
        { 10, 144, 96, 15 },
        { 20, 144, 96, 30 },
        { 30, 144, 96, 45 },
        { 100, 114, 96, 119 },
        { 100, 115, 96, 120 },
        { 100, 120, 96, 125 },
        { 5, 1, 2, 3 },
        { -5, 1, 2, -3 },
        { 5, -1, 2, -3 },
        { 7, 0, 3, 0 },
        { 1, 1, 0, -1 },
    };
    for (const Case& c : cases)
        EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.expected) << c.a << "*" << c.b << "/" << c.c;
}

TEST(WinUtils, FitIntoAreaKeepsTheMargins)
{
    struct Case {
        int x, y, w, h, ppi;
        int ex, ey;
    };
    const QRect area(0, 0, 1920, 1040);
    // The margins at 96 ppi are 20 on the left, top and right and 30 at the bottom, each scaled by
    // ppi/96; at 144 the right margin is MulDiv(20,144,96)=30, so x = 1920-400-30 = 1490.
    const Case cases[] = {
        { 1800, 100, 400, 300, 96, 1920 - 400 - 20, 100 }, // right edge at 96 dpi
        { 1800, 100, 400, 300, 144, 1920 - 400 - 30, 100 }, // the margin scales
        { 100, 900, 400, 300, 96, 100, 1040 - 300 - 30 }, // bottom keeps 30
        { 100, 900, 400, 300, 144, 100, 1040 - 300 - 45 },
        { 100, 100, 400, 300, 96, 100, 100 }, // inside: unchanged
        { -50, -10, 400, 300, 96, 20, 20 }, // left and top
        { 10, 10, 2500, 1200, 96, 20, 20 }, // larger than the area: left and top margin win
    };
    for (const Case& c : cases) {
        int x = c.x, y = c.y;
        FitIntoArea(x, y, c.w, c.h, area, c.ppi);
        EXPECT_EQ(QPoint(x, y), QPoint(c.ex, c.ey)) << c.x << "," << c.y << " at " << c.ppi;
    }
    // An area that does not start at the origin (a second monitor).
    int x = 3000, y = 50;
    // Margins count from the area's own edges: 1920+1280-400-20 gives x = 2780.
    FitIntoArea(x, y, 400, 300, QRect(1920, 0, 1280, 1024), 96);
    EXPECT_EQ(x, 1920 + 1280 - 400 - 20);
}

TEST(WinUtils, SetFormPositionPlacesOrCentres)
{
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    QDialog form;
    form.resize(300, 200);
    SetFormPosition(&form, QPoint(40, 60), false);
    EXPECT_EQ(form.pos(), QPoint(40, 60));
    // An explicit position clears the CentreOnShow property.
    EXPECT_FALSE(form.property("CentreOnShow").toBool());

    // AtBottom puts the form's bottom edge at the point.
    SetFormPosition(&form, QPoint(40, 400), true);
    // With AtBottom set, the bottom edge goes to y 400, so the top is at 400-200 = 200.
    EXPECT_EQ(form.pos(), QPoint(40, 200));

    // Near the right edge the form moves inside the work area.
    SetFormPosition(&form, QPoint(work.right() - 10, 60), false);
    EXPECT_EQ(form.x(), work.x() + work.width() - 300 - ScaleToMonitor(20, QGuiApplication::primaryScreen()));

    // A negative coordinate centres it (there is no main form here: on the work area).
    for (const QPoint p : { QPoint(-1, -1), QPoint(-1, 300) }) {
        // Any negative coordinate centres the form, even when the other coordinate is valid, as in
        // (-1, 300).
        SetFormPosition(&form, p, false);
        EXPECT_TRUE(form.property("CentreOnShow").toBool());
        EXPECT_EQ(
            form.pos(), QPoint(work.x() + (work.width() - 300) / 2, work.y() + (work.height() - 200) / 2));
    }

    // With a visible main window the form is centred on it.
    QWidget main;
    main.setGeometry(100, 100, 500, 400);
    main.show();
    // Once a main window is active, centring follows its frame instead of the work area.
    QApplication::setActiveWindow(&main);
    SetFormPosition(&form, QPoint(-1, -1), false);
    EXPECT_EQ(form.frameGeometry().center(), main.frameGeometry().center());
}

TEST(WinUtils, TextLinesAndWidths)
{
    EXPECT_EQ(TextLineCount(QString()), 1);
    EXPECT_EQ(TextLineCount(QStringLiteral("a")), 1);
    // A trailing CRLF starts a further empty line, so "a\r\n" counts 2, and the empty string
    // counts as one line.
    EXPECT_EQ(TextLineCount(QStringLiteral("a\r\n")), 2);
    EXPECT_EQ(TextLineCount(QStringLiteral("a\r\nb\r\nc")), 3);
    EXPECT_EQ(TextLineCount(QStringLiteral("a\nb")), 2);
    // Both CRLF and a lone LF split lines, and the empty line after the trailing LF is kept.
    EXPECT_EQ(TextLines(QStringLiteral("a\r\nb\n")),
        (QStringList { QStringLiteral("a"), QStringLiteral("b"), QString() }));

    const QFont f = QApplication::font();
    const QFontMetrics fm(f);
    EXPECT_EQ(MaxTextWidth(QString(), fm), 0);
    const QString two = QStringLiteral("abcd\r\nabcde");
    // The width is that of the widest line, not of the whole string.
    EXPECT_EQ(MaxTextWidth(two, fm), fm.horizontalAdvance(QStringLiteral("abcde")));
    EXPECT_EQ(MaxTextWidthForFont(two, f), fm.horizontalAdvance(QStringLiteral("abcde")));
    EXPECT_EQ(TextWidthForFont(QStringLiteral("abc"), f), fm.horizontalAdvance(QStringLiteral("abc")));
    EXPECT_EQ(MaxStringsWidthForFont({}, f), 0);
    EXPECT_EQ(MaxStringsWidthForFont({ QStringLiteral("i"), QStringLiteral("WWW") }, f),
        fm.horizontalAdvance(QStringLiteral("WWW")));
    // The two CRLFs make three lines, so the height is three line heights, while the width is that
    // of "yy".
    EXPECT_EQ(TextExtentForFont(QStringLiteral("x\r\nyy\r\n"), f),
        QSize(fm.horizontalAdvance(QStringLiteral("yy")), 3 * fm.height()));
}

TEST(WinUtils, GlyphsScaleFromOneHundredTwentyPercent)
{
    struct Case {
        int ppi;
        bool scaled;
    };
    // Scaling starts at 115 ppi (about 120%), and 114 (118.75%) is left as it is; at 120 ppi the
    // icon becomes MulDiv(16,120,96) = 20.
    const Case cases[] = { { 96, false }, { 114, false }, { 115, true }, { 120, true }, { 192, true } };
    for (const Case& c : cases) {
        QWidget form;
        auto* panel = new QWidget(&form);
        auto* button = new QPushButton(panel);
        button->setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogOkButton));
        button->setIconSize(QSize(16, 16));
        // Buttons without an icon keep their icon size whatever the ratio.
        auto* plain = new QPushButton(&form); // no glyph: left alone
        plain->setIconSize(QSize(16, 16));
        ScaleGlyphs(&form, 96, c.ppi);
        const int expected = c.scaled ? MulDiv(16, c.ppi, 96) : 16;
        EXPECT_EQ(button->iconSize(), QSize(expected, expected)) << c.ppi;
        EXPECT_EQ(plain->iconSize(), QSize(16, 16));
    }

    TImageList list = { QPixmap(16, 16), QPixmap(32, 16) };
    // Image lists follow the same threshold: 114 leaves them alone, and 144 scales both sides by
    // 1.5, so 32x16 becomes 48x24.
    ScaleImageList(list, 96, 114);
    EXPECT_EQ(list[0].size(), QSize(16, 16));
    ScaleImageList(list, 96, 144);
    EXPECT_EQ(list[0].size(), QSize(24, 24));
    EXPECT_EQ(list[1].size(), QSize(48, 24));
}

TEST(WinUtils, OwnerDrawnComboItemsScaleAtEveryRatio)
{
    QWidget form;
    auto* drawn = new QComboBox(&form);
    drawn->setProperty("ItemHeight", 20);
    auto* plain = new QComboBox(&form);
    // A combo counts as owner-drawn through its ItemHeight property, and it is scaled even at 110
    // ppi, below the glyph threshold: MulDiv(20,110,96) = 22.9, which rounds to 23.
    ScaleComboBoxes(&form, 96, 110);
    EXPECT_EQ(drawn->property("ItemHeight").toInt(), 23);
    EXPECT_FALSE(plain->property("ItemHeight").isValid());
}

TEST(WinUtils, ScreenPointsOfControls)
{
    QWidget form;
    form.setGeometry(200, 150, 400, 300);
    auto* b = new QPushButton(&form);
    b->setGeometry(10, 20, 80, 30);
    form.show();
    const QPoint origin = form.mapToGlobal(QPoint(0, 0));
    EXPECT_EQ(TopLeftPos(b), origin + QPoint(10, 20));
    EXPECT_EQ(BottomLeftPos(b), origin + QPoint(10, 50));
    // The offsets are added to the bottom-left corner: (10+3, 50+4).
    EXPECT_EQ(BottomLeftPosXY(b, 3, 4), origin + QPoint(13, 54));
    EXPECT_EQ(TopRightPos(b), origin + QPoint(90, 20));
    // The right and bottom edges are taken as x+width and y+height (90 and 50) before the (1,1)
    // offset.
    EXPECT_EQ(BottomRightPosOfs(b, QPoint(1, 1)), origin + QPoint(91, 51));
    // A window has no parent to convert from.
    EXPECT_EQ(TopLeftPos(&form), form.pos());
}

TEST(WinUtils, TabStopsOfStaticTexts)
{
    QWidget form;
    auto* label = new QLabel(&form);
    auto* ro = new QLineEdit(&form);
    ro->setReadOnly(true);
    auto* edit = new QLineEdit(&form);
    SetStaticTextTabStops(&form, true);
    // Labels become tab stops, while edits keep StrongFocus.
    EXPECT_TRUE(label->focusPolicy() & Qt::TabFocus);
    EXPECT_EQ(ro->focusPolicy(), Qt::StrongFocus);
    EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
    SetStaticTextTabStops(&form, false);
    EXPECT_EQ(label->focusPolicy(), Qt::NoFocus);
    // Read-only edits drop out of the tab order but stay reachable by mouse, while editable ones
    // are not touched.
    EXPECT_EQ(ro->focusPolicy(), Qt::ClickFocus); // still selectable with the mouse
    EXPECT_EQ(edit->focusPolicy(), Qt::StrongFocus);
}

TEST(WinUtils, ClickSpeedButtonLeavesItDown)
{
    QToolButton b;
    b.setCheckable(true);
    b.setChecked(true);
    int clicks = 0;
    QObject::connect(&b, &QToolButton::clicked, [&] { ++clicks; });
    // A checked button stays down after the click, and clicked is emitted exactly once.
    ClickSpeedButton(&b);
    EXPECT_TRUE(b.isChecked());
    EXPECT_EQ(clicks, 1);
}

TEST(WinUtils, ShutdownAsksThenRequestsTheSession)
{
    RecordingSession rec;
    SessionScope scope(&rec);
    int asked = 0;
    bool answer = false;
    SetSystemConfirmHandler([&](const QString&) {
        ++asked;
        return answer;
    });

    // An empty prompt asks nothing.
    EXPECT_TRUE(ExitWindowsWithPrompt(QString(), ewPowerOff | ewForce, 0));
    EXPECT_EQ(asked, 0);
    // "No" ends it without a request.
    EXPECT_FALSE(ExitWindowsWithPrompt(QStringLiteral("Shut down?"), ewPowerOff, 0));
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(rec.Calls.size(), 1u);
    answer = true;
    struct Case {
        std::uint32_t flags;
        TSessionAction action;
        bool force;
    };
    // Both shutdown and power-off map to saPowerOff, only ewForce sets force, and the hybrid and
    // force-if-hung flags change nothing.
    const Case cases[] = {
        { ewLogOff, saLogOff, false },
        { ewLogOff | ewForce, saLogOff, true },
        { ewShutdown, saPowerOff, false },
        { ewPowerOff | ewForce, saPowerOff, true },
        { ewReboot, saReboot, false },
        { ewShutdown | ewHybridShutdown, saPowerOff, false },
        { ewLogOff | ewForceIfHung, saLogOff, false },
    };
    for (const Case& c : cases) {
        rec.Calls.clear();
        EXPECT_TRUE(ExitWindowsWithPrompt(QStringLiteral("?"), c.flags, 0));
        ASSERT_EQ(rec.Calls.size(), 1u);
        EXPECT_EQ(rec.Calls[0].action, c.action) << c.flags;
        EXPECT_EQ(rec.Calls[0].force, c.force) << c.flags;
    }
    // A refusal is reported as false.
    rec.Accept = false;
    // A refusal by the session gives false even though no question was asked.
    EXPECT_FALSE(ExitWindowsWithPrompt(QString(), ewReboot, 0));

    rec.Accept = true;
    rec.Calls.clear();
    // true asks for a reboot and false for a power-off, and both calls are forced.
    EXPECT_TRUE(ShutdownWithPrompt(QString(), true, 0));
    EXPECT_TRUE(ShutdownWithPrompt(QString(), false, 0));
    ASSERT_EQ(rec.Calls.size(), 2u);
    EXPECT_EQ(rec.Calls[0].action, saReboot);
    EXPECT_EQ(rec.Calls[1].action, saPowerOff);
    EXPECT_TRUE(rec.Calls[0].force && rec.Calls[1].force);
}

TEST(WinUtils, WithoutTheDialogKitNobodyAgreesToAShutdown)
{
    // Below the dialog kit there is nobody to ask: the session is left alone.
    RecordingSession rec;
    SessionScope scope(&rec);
    // The handler is cleared explicitly, so SystemConfirm has no one to ask and answers false.
    SetSystemConfirmHandler(nullptr);
    EXPECT_FALSE(SystemConfirm(QStringLiteral("Shut down?")));
    EXPECT_FALSE(ExitWindowsWithPrompt(QStringLiteral("Shut down?"), ewPowerOff, 0));
    EXPECT_FALSE(ShutdownWithPrompt(QStringLiteral("Restart?"), true, 0));
    EXPECT_TRUE(rec.Calls.empty());
}

TEST(WinUtils, SessionCommandsAreArgumentVectors)
{
    ScopedEnv id("XDG_SESSION_ID", QStringLiteral("c7"));
    EXPECT_EQ(Session::Command(saPowerOff, false), (QStringList { "systemctl", "poweroff" }));
    // Forcing a reboot adds --ignore-inhibitors.
    EXPECT_EQ(
        Session::Command(saReboot, true), (QStringList { "systemctl", "reboot", "--ignore-inhibitors" }));
    // Log-off and lock name the session from XDG_SESSION_ID.
    EXPECT_EQ(Session::Command(saLogOff, false), (QStringList { "loginctl", "terminate-session", "c7" }));
    EXPECT_EQ(Session::Command(saLockScreen, false), (QStringList { "loginctl", "lock-session", "c7" }));
    // Once the variable is removed, log-off names "self" instead.
    unsetenv("XDG_SESSION_ID");
    EXPECT_EQ(Session::Command(saLogOff, true), (QStringList { "loginctl", "terminate-session", "self" }));
}

TEST(WinUtils, CodePageList)
{
    // The display name is the text inside the parentheses after the number, and a bare number
    // gives an empty name.
    EXPECT_EQ(
        CodePageDisplayName(QStringLiteral("1252  (ANSI - Latin I)")), QStringLiteral("ANSI - Latin I"));
    EXPECT_EQ(CodePageDisplayName(QStringLiteral("65001 (UTF-8)")), QStringLiteral("UTF-8"));
    EXPECT_EQ(CodePageDisplayName(QStringLiteral("437")), QString());

    // The list starts with a stale entry so the test can see the automatic entry put first anyway.
    TCodePageList list = { { QStringLiteral("old"), 1 } };
    ASSERT_TRUE(GetCodePageList(list, QStringLiteral("Automatic")));
    ASSERT_GT(list.size(), 10);
    EXPECT_EQ(list[0].Name, QStringLiteral(" Automatic"));
    EXPECT_EQ(list[0].CodePage, 0);
    bool found1252 = false, found65001 = false;
    for (const TCodePageEntry& e : list) {
        // Entry names are the display name followed by " - (code)".
        found1252 |= e.CodePage == 1252 && e.Name == QStringLiteral("ANSI - Latin I - (1252)");
        found65001 |= e.CodePage == 65001 && e.Name == QStringLiteral("UTF-8 - (65001)");
    }
    EXPECT_TRUE(found1252);
    EXPECT_TRUE(found65001);
    // The check starts at index 2, so only the entries after the automatic one at index 0 must be
    // in case-insensitive order.
    for (int i = 2; i < list.size(); ++i)
        EXPECT_LE(QString::compare(list[i - 1].Name, list[i].Name, Qt::CaseInsensitive), 0);

    TCodePageList plain;
    ASSERT_TRUE(GetCodePageList(plain, QString()));
    // An empty automatic name adds no entry with code 0 at the front.
    EXPECT_NE(plain[0].CodePage, 0);
}
