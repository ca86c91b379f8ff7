#include "CharTableDlg.h"
#include "DialogTestSupport.h"
#include "EditHistListDlg.h"
#include "InpText.h"
#include "InputString.h"
#include "ListSelectDlg.h"
#include "MemoDlg.h"
#include "NewPwdDlg.h"
#include "PhDlg.h"
#include "PwdDlg.h"
#include "SelectDlg.h"
#include "SelectFromListDlg.h"
#include "ShellDirDlg.h"
#include "ShowMemo.h"
#include "ShowMessageDlg.h"
#include "StatWind.h"
#include "StyleUtils.h"
#include "SuiteIcons.h"

#include <QDir>
#include <QPainter>

#include <memory>
#include <vector>

namespace {

// Leaves the application in its light style whatever a test did.
struct LightAfterwards {
    LightAfterwards() { SetDarkStyleName(QStringLiteral("Windows10 Dark")); }
    ~LightAfterwards() { ApplyDarkMode(false); }
};

// The mean colour of what an icon draws at 16 pixels.
QColor drawnColour(const QIcon& Icon)
{
    const QImage img = Icon.pixmap(QSize(16, 16)).toImage().convertToFormat(QImage::Format_ARGB32);
    long r = 0, g = 0, b = 0, n = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() < 200)
                continue;
            r += c.red();
            g += c.green();
            b += c.blue();
            ++n;
        }
    return n ? QColor(int(r / n), int(g / n), int(b / n)) : QColor();
}

// An icon theme with a dark grey arrow, as symbolic themes draw them, orange
// folder and print icons, and a broken arrow.
class FakeIconTheme {
public:
    FakeIconTheme()
    {
        const QString theme = FDir.filePath(QStringLiteral("lvtest"));
        WriteFileBytes(theme + QStringLiteral("/index.theme"),
            "[Icon Theme]\nName=lvtest\nDirectories=16x16/actions\n\n"
            "[16x16/actions]\nSize=16\nType=Fixed\n");
        square(theme + QStringLiteral("/16x16/actions/go-up.png"), QColor(0x2e, 0x34, 0x36));
        square(theme + QStringLiteral("/16x16/actions/folder.png"), QColor(0xe0, 0x80, 0x00));
        square(theme + QStringLiteral("/16x16/actions/document-print.png"), QColor(0xe0, 0x80, 0x00));
        // An icon the theme lists but that cannot be drawn.
        WriteFileBytes(theme + QStringLiteral("/16x16/actions/go-down.png"), "not a picture");
        QIcon::setThemeSearchPaths({ FDir.path() });
        QIcon::setThemeName(QStringLiteral("lvtest"));
    }

private:
    static void square(const QString& Path, const QColor& Colour)
    {
        QDir().mkpath(QFileInfo(Path).absolutePath());
        QImage img(16, 16, QImage::Format_ARGB32);
        img.fill(Qt::transparent);
        QPainter(&img).fillRect(3, 3, 10, 10, Colour);
        img.save(Path);
    }

    TScopedNoIconTheme FRestore;
    QTemporaryDir FDir;
};

} // namespace

TEST(SuiteIcons, OwnIconsDrawInBothStyles)
{
    LightAfterwards light;
    TScopedNoIconTheme bare;
    const QStringList names = SuiteIconNames();
    ASSERT_GE(names.size(), 30);
    for (const bool dark : { false, true }) {
        ApplyDarkMode(dark);
        const QPalette pal = QApplication::palette();
        for (const QString& n : names) {
            const QIcon icon = SuiteIcon(n);
            ASSERT_FALSE(icon.isNull()) << n.toStdString();
            for (int size : { 16, 32 })
                EXPECT_GE(IconContrast(icon, pal.color(QPalette::Button), size), 0.25)
                    << n.toStdString() << " " << size << (dark ? " dark" : " light");
        }
        // Drawn in the palette's button text; the disabled state in its
        // disabled text, so a disabled button looks it.
        const QIcon up = SuiteIcon(QStringLiteral("go-up"));
        EXPECT_LT(ColorDistance(drawnColour(up), pal.color(QPalette::ButtonText)), 40);
        const QImage off = up.pixmap(QSize(16, 16), QIcon::Disabled).toImage();
        EXPECT_NE(off, up.pixmap(QSize(16, 16)).toImage());
    }
    // A name the suite has no icon for, without a theme: nothing.
    EXPECT_TRUE(SuiteIcon(QStringLiteral("document-print")).isNull());
}

TEST(SuiteIcons, ThemeIconsFirstWhereTheyShow)
{
    LightAfterwards light;
    FakeIconTheme theme;
    const QColor grey(0x2e, 0x34, 0x36);
    const QColor orange(0xe0, 0x80, 0x00);
    const QIcon up = SuiteIcon(QStringLiteral("go-up"));
    const QIcon folder = SuiteIcon(QStringLiteral("folder"));
    const QIcon print = SuiteIcon(QStringLiteral("document-print"));
    // Light style: the theme's icons, but the suite's own for the one the
    // theme cannot draw.
    EXPECT_EQ(drawnColour(up), grey);
    EXPECT_EQ(drawnColour(folder), orange);
    EXPECT_EQ(drawnColour(print), orange);
    const QIcon down = SuiteIcon(QStringLiteral("go-down"));
    EXPECT_LT(ColorDistance(drawnColour(down), QApplication::palette().color(QPalette::ButtonText)), 40);
    EXPECT_GE(IconContrast(down, QApplication::palette().color(QPalette::Button)), 0.25);
    // Dark style, followed by the icons made before: the grey arrow would
    // vanish, so the suite's own takes its place; the orange folder stays.
    ApplyDarkMode(true);
    EXPECT_LT(ColorDistance(drawnColour(up), QApplication::palette().color(QPalette::ButtonText)), 40);
    EXPECT_EQ(drawnColour(folder), orange);
    ApplyDarkMode(false);
    EXPECT_EQ(drawnColour(up), grey);
}

TEST(SuiteIcons, IconOnlyButtonsOfTheKit)
{
    LightAfterwards light;
    TScopedNoIconTheme bare;
    for (const bool dark : { false, true }) {
        ApplyDarkMode(dark);
        std::vector<std::unique_ptr<QWidget>> forms;
        forms.emplace_back(new TCharTableDialog);
        forms.emplace_back(new TEditHistListDialog);
        forms.emplace_back(new TInputTextDialog);
        forms.emplace_back(new TInputStringDialog);
        forms.emplace_back(new TListSelectDialog);
        forms.emplace_back(new TMemoDialog);
        forms.emplace_back(new TNewPwdDialog);
        forms.emplace_back(new TPlaceHolderDialog);
        forms.emplace_back(new TPasswordDialog);
        forms.emplace_back(new TSelectDialog);
        forms.emplace_back(new TSelectFromListDialog);
        forms.emplace_back(new TShellDirDialog);
        forms.emplace_back(new TShowTextDialog);
        forms.emplace_back(new TShowMsgDialog);
        forms.emplace_back(new TStatusWindow);
        int buttons = 0;
        for (const auto& f : forms) {
            EXPECT_EQ(IconButtonFaults(f.get()), QStringList()) << (dark ? "dark" : "light");
            for (QAbstractButton* b : f->findChildren<QAbstractButton*>())
                buttons += b->text().isEmpty() && !b->icon().isNull();
        }
        // The password dialogs' paste and show buttons, the folder dialog's
        // three, the viewer's seven and the list's two move buttons at least.
        EXPECT_GE(buttons, 14);
    }
}
