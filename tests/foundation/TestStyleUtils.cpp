#include "StyleUtils.h"

#include "TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPainter>
#include <QSpinBox>
#include <QStyleOptionFrame>
#include <QTimeEdit>
#include <QFrame>
#include <QImage>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QFile>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTimeEdit>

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

// A focused field stands out from the window and from the unfocused
// fields; spin boxes, time fields and combo boxes, editable or not, show
// their whole outline; the green and red of a state read on the window; in
// both styles, at least 3:1.
TEST(StyleUtils, FocusSpinBoxesComboBoxesAndStateColoursStandOutInBothStyles)
{
    LightAfterwards restore;
    ApplyProgramStyle(false);
    for (bool dark : { false, true }) {
        ApplyDarkMode(dark);
        QWidget window;
        window.resize(320, 260);
        auto* focused = new QLineEdit(&window);
        focused->setGeometry(10, 10, 200, 26);
        auto* spin = new QSpinBox(&window);
        spin->setGeometry(10, 50, 100, 26);
        auto* time = new QTimeEdit(&window);
        time->setGeometry(120, 50, 100, 26);
        auto* history = new QComboBox(&window);
        history->setEditable(true);
        history->addItem(QStringLiteral("/home/user"));
        history->setGeometry(10, 90, 200, 26);
        auto* list = new QComboBox(&window);
        list->addItem(QStringLiteral("hour(s)"));
        list->setGeometry(10, 130, 200, 26);
        window.show();
        focused->setFocus();
        QApplication::processEvents();
        // The grab paints the field as focused only while it has the focus
        // of an active window; offscreen, the state is set on the option.
        QImage image = window.grab().toImage();
        const QColor background = window.palette().color(QPalette::Window);
        const std::string where = dark ? "dark" : "light";

        // Each side of each box: left, right, top and bottom edge.
        const auto edges = [&](const QWidget* W, const char* Name) {
            const QRect r = W->geometry();
            const QRect sides[] = { QRect(r.left(), r.top() + 4, 2, r.height() - 8),
                QRect(r.right() - 1, r.top() + 4, 2, r.height() - 8), QRect(r.left() + 4, r.top(), r.width() - 8, 2),
                QRect(r.left() + 4, r.bottom() - 1, r.width() - 8, 2) };
            for (const QRect& side : sides)
                EXPECT_GE(strongestContrast(image, side, background), 3.0) << where << ' ' << Name << " side at "
                                                                           << side.x() << ',' << side.y();
        };
        edges(spin, "spin box");
        edges(time, "time field");
        edges(history, "history combo");
        edges(list, "unit list");

        // The focus outline as the style draws it for a focused field.
        QStyleOptionFrame opt;
        opt.initFrom(focused);
        opt.state |= QStyle::State_HasFocus | QStyle::State_Enabled;
        opt.rect = QRect(0, 0, 200, 26);
        opt.lineWidth = 1;
        QImage field(200, 26, QImage::Format_RGB32);
        field.fill(background);
        {
            QPainter p(&field);
            QApplication::style()->drawPrimitive(QStyle::PE_FrameLineEdit, &opt, &p, focused);
        }
        EXPECT_GE(strongestContrast(field, QRect(0, 4, 2, 18), background), 3.0) << where << " focus";
        EXPECT_GE(ContrastRatio(ContrastFocus(window.palette()), window.palette().color(QPalette::Base)), 3.0)
            << where << " focus against the field";

        // The spin arrows show.
        QStyleOptionSpinBox so;
        so.initFrom(spin);
        const QRect up = QApplication::style()->subControlRect(QStyle::CC_SpinBox, &so, QStyle::SC_SpinBoxUp, spin);
        EXPECT_GE(strongestContrast(image, up.translated(spin->pos()).adjusted(2, 2, -2, -2), background), 3.0)
            << where << " spin arrow";

        for (const QColor& state : { QColor(0x2e, 0x7d, 0x32), QColor(0xc6, 0x28, 0x28) })
            EXPECT_GE(ContrastRatio(ReadableColor(state, background), background), 4.5) << where << ' ' << state.name().toStdString();
    }
}

// A keyboard user sees where the focus is on a check box and a radio
// button, and which row of a list is the current one: both stand 3:1
// against what they are drawn on, in both styles.
TEST(StyleUtils, FocusMarksAndCurrentRowsStandOutInBothStyles)
{
    LightAfterwards restore;
    ApplyProgramStyle(false);
    for (bool dark : { false, true }) {
        ApplyDarkMode(dark);
        const std::string where = dark ? "dark" : "light";
        QWidget window;
        window.resize(300, 200);
        auto* check = new QCheckBox(QStringLiteral("Run this task"), &window);
        check->setGeometry(10, 10, 200, 24);
        auto* radio = new QRadioButton(QStringLiteral("Option"), &window);
        radio->setGeometry(10, 40, 200, 24);
        const QColor background = window.palette().color(QPalette::Window);

        // The mark as the style draws it after the focus came by the
        // keyboard (offscreen, the state is set on the option).
        struct Mark {
            QAbstractButton* button;
            QStyle::ControlElement element;
            QStyle::SubElement focusRect;
        } marks[] = { { check, QStyle::CE_CheckBox, QStyle::SE_CheckBoxFocusRect },
            { radio, QStyle::CE_RadioButton, QStyle::SE_RadioButtonFocusRect } };
        for (const Mark& m : marks) {
            QStyleOptionButton opt;
            opt.initFrom(m.button);
            opt.text = m.button->text();
            opt.state |= QStyle::State_HasFocus | QStyle::State_KeyboardFocusChange;
            QImage image(m.button->size(), QImage::Format_RGB32);
            image.fill(background);
            {
                QPainter p(&image);
                m.button->style()->drawControl(m.element, &opt, &p, m.button);
            }
            const QRect r = m.button->style()->subElementRect(m.focusRect, &opt, m.button);
            ASSERT_TRUE(r.isValid()) << where;
            // The top and bottom edges of the mark, away from the caption.
            const QRect top(r.left() + 2, r.top(), r.width() - 4, 1);
            const QRect bottom(r.left() + 2, r.bottom(), r.width() - 4, 1);
            EXPECT_GE(strongestContrast(image, top, background), 3.0)
                << where << ' ' << m.button->text().toStdString() << " focus mark, top";
            EXPECT_GE(strongestContrast(image, bottom, background), 3.0)
                << where << ' ' << m.button->text().toStdString() << " focus mark, bottom";
        }

        // The current row of a list as the edit-list dialogs show it.
        QListWidget list(&window);
        list.setGeometry(10, 70, 200, 120);
        list.addItems({ QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third") });
        list.setCurrentRow(1, QItemSelectionModel::ClearAndSelect);
        window.show();
        QApplication::processEvents();
        const QImage rows = list.viewport()->grab().toImage();
        const QRect row = list.visualItemRect(list.item(1));
        const QColor base = list.palette().color(QPalette::Base);
        const QColor current = rows.pixelColor(row.right() - 4, row.center().y());
        EXPECT_GE(ContrastRatio(current, base), 3.0)
            << where << " current row " << current.name().toStdString() << " on "
            << base.name().toStdString();
        // The dark palette is the suite's own: its text on the row reads too.
        if (dark) {
            EXPECT_GE(ContrastRatio(list.palette().color(QPalette::HighlightedText), current), 4.5)
                << where << " text of the current row";
        }
    }
}

namespace {

// The share of what Icon draws at Size pixels that stands Ratio against Face.
double readableShare(const QIcon& Icon, int Size, const QColor& Face, double Ratio = 3.0)
{
    const QImage img = Icon.pixmap(Size, Size).toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    int readable = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            if (c.alpha() < 128)
                continue;
            ++drawn;
            if (ContrastRatio(c, Face) >= Ratio)
                ++readable;
        }
    return drawn ? double(readable) / drawn : 0.0;
}

} // namespace

// The style's own button icons (Close, OK, Cancel, the arrows) stand 3:1
// against the dark button face: the black cross of Close is not lost on it.
TEST(StyleUtils, ButtonIconsStandOutOnTheDarkFace)
{
    LightAfterwards restore;
    ApplyProgramStyle(false);
    ApplyDarkMode(true);
    const QColor face = QApplication::palette().color(QPalette::Button);
    for (const QStyle::StandardPixmap icon :
        { QStyle::SP_DialogCloseButton, QStyle::SP_DialogOkButton, QStyle::SP_DialogCancelButton,
            QStyle::SP_ArrowUp, QStyle::SP_ArrowDown, QStyle::SP_BrowserReload })
        for (int size : { 16, 32 })
            EXPECT_GE(readableShare(QApplication::style()->standardIcon(icon), size, face), 0.99)
                << "icon " << int(icon) << " at " << size;

    // A Close button as the message box shows it, drawn whole.
    QPushButton close;
    close.setIcon(QApplication::style()->standardIcon(QStyle::SP_DialogCloseButton));
    close.resize(60, 32);
    const QImage image = close.grab().toImage();
    const QRect glyph(QPoint(30 - 8, 16 - 8), QSize(16, 16));
    EXPECT_GE(strongestContrast(image, glyph, face), 3.0);
}

// A button's caption keeps room to both side edges in every language, so
// that the long German captions do not touch them: the caption's first and
// last drawn pixel stand at least half a line from the edges.
TEST(StyleUtils, ButtonCaptionsKeepTheirDistanceToTheEdges)
{
    LightAfterwards restore;
    ApplyProgramStyle(false);
    for (bool dark : { false, true }) {
        ApplyDarkMode(dark);
        for (const char* caption :
            { "Hinzufügen", "Überspringen", "Weitersuchen", "Add", "Zeichentabelle" }) {
            QPushButton button(QString::fromUtf8(caption));
            button.resize(button.sizeHint());
            const QImage image = button.grab().toImage();
            const QColor face = button.palette().color(QPalette::Button);
            const int middle = image.height() / 2;
            const int band = button.fontMetrics().height() / 3;
            int first = -1, last = -1;
            // Inside the frame: the caption's pixels are the ones that
            // differ from the face.
            for (int x = 3; x < image.width() - 3; ++x)
                for (int y = middle - band; y <= middle + band; ++y)
                    if (ContrastRatio(image.pixelColor(x, y), face) >= 2.0) {
                        if (first < 0)
                            first = x;
                        last = x;
                    }
            ASSERT_GE(first, 0) << caption;
            const int room = button.fontMetrics().height() / 2;
            EXPECT_GE(first, room) << caption << (dark ? " dark" : " light");
            EXPECT_GE(image.width() - 1 - last, room) << caption << (dark ? " dark" : " light");
        }
    }
}
