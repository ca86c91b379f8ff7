#include "StyleUtils.h"

#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QImage>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QFile>
#include <QLineEdit>
#include <QPalette>
#include <QProxyStyle>
#include <QStyle>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Leaves the application in its light style whatever a test did.
struct LightAfterwards {
    ~LightAfterwards()
    {
        SetDarkStyleName(QStringLiteral("Windows10 Dark"));
        ApplyDarkMode(false);
    }
};

// The style under the suite's outline proxy.
QString baseStyleName()
{
    QStyle* style = QApplication::style();
    if (auto* proxy = qobject_cast<QProxyStyle*>(style))
        style = proxy->baseStyle();
    return style->name().toLower();
}

} // namespace

TEST(StyleUtils, ColorDistance)
{
    struct Case {
        TColor a, b;
        int expected;
    } cases[] = {
        { 0x0000FF, 0x000000, 147 }, // pure red and black
        { 0x000000, 0x000000, 0 }, { 0xFFFFFF, 0x000000, 255 }, { clBtnFace, 0x0F0F0F, 255 },
        { 0x000000, clWindow, 255 }, { clBtnFace, clBtnFace, 0 }, { 0x010101, 0x000000, 1 },
        { 0x000003, 0x000000, 2 }, // sqrt(3) = 1.73
    };
    for (const auto& c : cases)
        EXPECT_EQ(ColorDistance(c.a, c.b), c.expected) << std::hex << c.a << " " << c.b;
    EXPECT_EQ(ColorDistance(QColor(255, 0, 0), QColor(0, 0, 0)), 147);
}

TEST(StyleUtils, LightAndDarkStyles)
{
    LightAfterwards restore;
    const QString platform = baseStyleName();
    const QColor base = QApplication::palette().color(QPalette::Base);
    EXPECT_EQ(ActiveStyleName(), StartStyle);
    EXPECT_EQ(StartStyle, platform);

    // Dark before a dark style is named: the start style stays.
    ApplyDarkMode(true);
    EXPECT_EQ(ActiveStyleName(), StartStyle);
    EXPECT_EQ(StyleColor(scListView, QColor(Qt::white)), QColor(Qt::white));

    SetDarkStyleName(QStringLiteral("Windows10 Dark"));
    EXPECT_EQ(LightStyle, StartStyle);
    EXPECT_EQ(DarkStyle, QStringLiteral("Windows10 Dark"));
    ApplyDarkMode(true);
    EXPECT_EQ(ActiveStyleName(), QStringLiteral("Windows10 Dark"));
    EXPECT_EQ(baseStyleName(), QStringLiteral("fusion"));
    const QColor darkBase = StyleColor(scListView, QColor(Qt::white));
    EXPECT_NE(darkBase, QColor(Qt::white));
    EXPECT_LT(darkBase.lightness(), 80);
    EXPECT_GT(StyleFontColor(sfListItemTextNormal, QColor(Qt::black)).lightness(), 170);
    EXPECT_LT(StyleSystemColor(clWindow).lightness(), 80);
    EXPECT_EQ(StyleSystemColor(0x0000FF), QColor(255, 0, 0)); // plain colours stay

    ApplyDarkMode(false);
    EXPECT_EQ(ActiveStyleName(), StartStyle);
    EXPECT_EQ(baseStyleName(), platform);
    EXPECT_EQ(QApplication::palette().color(QPalette::Base), base);
    EXPECT_EQ(StyleFontColor(sfListItemTextHot, QColor(0, 0x70, 0xA0)), QColor(0, 0x70, 0xA0));
    EXPECT_EQ(ColorToQColor(0x00A07000), QColor(0, 0x70, 0xA0));
}

TEST(StyleUtils, FollowsTheDesktopColourScheme)
{
    LightAfterwards restore;
    SetDarkStyleName(QStringLiteral("Windows10 Dark"));
    ScopedEnv gtk("GTK_THEME", QStringLiteral("Adwaita:dark"));
    EXPECT_TRUE(WindowsAppsUseDarkTheme());
    ApplyWindowsColorMode();
    EXPECT_EQ(ActiveStyleName(), QStringLiteral("Windows10 Dark"));
    {
        ScopedEnv light("GTK_THEME", QStringLiteral("Adwaita"));
        ApplyWindowsColorMode();
        EXPECT_EQ(ActiveStyleName(), StartStyle);
    }
}

TEST(StyleUtils, WidgetsWithAStyleSheetFollowTheStyle)
{
    // A combo made before the switch, with a style sheet of its own that
    // sets no colour: its edit field takes the new style's colours.
    LightAfterwards restore;
    SetDarkStyleName(QStringLiteral("Windows10 Dark"));
    QComboBox combo;
    combo.setEditable(true);
    combo.setStyleSheet(QStringLiteral("QComboBox::drop-down { width: 0px; border: none; }"));
    combo.ensurePolished();
    const QColor light = combo.lineEdit()->palette().color(QPalette::Base);
    ApplyDarkMode(true);
    EXPECT_EQ(
        combo.lineEdit()->palette().color(QPalette::Base), QApplication::palette().color(QPalette::Base));
    EXPECT_LT(combo.lineEdit()->palette().color(QPalette::Base).lightness(), 80);
    ApplyDarkMode(false);
    EXPECT_EQ(combo.lineEdit()->palette().color(QPalette::Base), light);
}

namespace {

// The largest contrast any pixel of Rect in Image has against Background.
double strongestContrast(const QImage& Image, const QRect& Rect, const QColor& Background)
{
    double best = 1;
    for (int y = Rect.top(); y <= Rect.bottom(); ++y)
        for (int x = Rect.left(); x <= Rect.right(); ++x)
            best = std::max(best, ContrastRatio(Image.pixelColor(x, y), Background));
    return best;
}

} // namespace

// Unchecked check boxes and radio buttons, edit fields and separators stand
// out from the window by at least 3:1 in both styles.
TEST(StyleUtils, OutlinesOfControlsAreVisibleInBothStyles)
{
    LightAfterwards restore;
    ApplyProgramStyle(false);
    for (bool dark : { false, true }) {
        ApplyDarkMode(dark);
        QWidget window;
        window.resize(300, 200);
        auto* check = new QCheckBox(QStringLiteral("Run this task"), &window);
        check->setGeometry(10, 10, 200, 24);
        auto* radio = new QRadioButton(QStringLiteral("Option"), &window);
        radio->setGeometry(10, 40, 200, 24);
        auto* edit = new QLineEdit(&window);
        edit->setGeometry(10, 70, 200, 26);
        auto* line = new QFrame(&window);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        line->setGeometry(10, 110, 200, 4);
        const QImage image = window.grab().toImage();
        const QColor background = window.palette().color(QPalette::Window);

        QStyleOptionButton opt;
        opt.initFrom(check);
        const QRect box = check->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, check);
        EXPECT_GE(strongestContrast(image, box.translated(check->pos()), background), 3.0) << "dark " << dark;
        opt.initFrom(radio);
        const QRect dot = radio->style()->subElementRect(QStyle::SE_RadioButtonIndicator, &opt, radio);
        EXPECT_GE(strongestContrast(image, dot.translated(radio->pos()), background), 3.0) << "dark " << dark;
        EXPECT_GE(strongestContrast(image, QRect(edit->x(), edit->y(), edit->width(), 3), background), 3.0)
            << "dark " << dark;
        EXPECT_GE(strongestContrast(image, line->geometry(), background), 3.0) << "dark " << dark;
    }
}
