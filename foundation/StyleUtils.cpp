#include "StyleUtils.h"

#include "DesktopTheme.h"
#include "IniFileUtils.h"
#include "LangUtils.h"

#include <QApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QProxyStyle>
#include <QStyle>
#include <QStyleOption>
#include <QStyleFactory>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <memory>

QString StartStyle;
QString LightStyle;
QString DarkStyle;

namespace {

bool initialised = false;
QString activeStyle;

QApplication* application()
{
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

void ensureInit()
{
    if (initialised)
        return;
    QApplication* app = application();
    if (!app)
        return;
    StartStyle = QApplication::style()->name();
    LightStyle = StartStyle;
    DarkStyle = StartStyle;
    activeStyle = StartStyle;
    initialised = true;
}

bool lightActive()
{
    ensureInit();
    return activeStyle.compare(StartStyle, Qt::CaseInsensitive) == 0;
}

// Fusion draws the outlines of check boxes, radio buttons, edit fields and
// frames in the window colour made darker: on a dark window, and on the light
// one too, they all but vanish (about 1.2:1 and 2:1). These outlines tell
// where a control is, so they get at least 3:1 against the window; the style
// takes a palette whose window colour yields that outline and leaves all else
// to the style underneath.
class TContrastStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // The outline of a field: the focus colour while it has the focus.
    static void drawOutline(const QStyleOption* Option, QPainter* Painter)
    {
        const bool focus = (Option->state & State_HasFocus) && (Option->state & State_Enabled);
        Painter->save();
        Painter->setRenderHint(QPainter::Antialiasing, false);
        Painter->setBrush(Qt::NoBrush);
        Painter->setPen(QPen(focus ? ContrastFocus(Option->palette) : ContrastOutline(Option->palette), 1));
        Painter->drawRect(Option->rect.adjusted(0, 0, -1, -1));
        Painter->restore();
    }

    void drawPrimitive(PrimitiveElement Element, const QStyleOption* Option, QPainter* Painter,
        const QWidget* Widget) const override
    {
        switch (Element) {
        case PE_IndicatorCheckBox:
        case PE_IndicatorRadioButton:
        case PE_FrameLineEdit:
        case PE_Frame: {
            const QColor outline = ContrastOutline(Option->palette);
            // The style's outline is the window colour darker(140); check
            // boxes lighten that by 10% again, frames by 8%; radio buttons
            // take the window colour darker(150).
            const int factor = Element == PE_FrameLineEdit ? 140
                : Element == PE_Frame                      ? 140 * 100 / 108
                : Element == PE_IndicatorRadioButton       ? 150
                                                           : 140 * 100 / 110;
            // A copy of the option as its own type: the style reads the
            // fields of the type the option says it is.
            const auto draw = [&](auto Copy) {
                Copy.palette.setColor(QPalette::Window, outline.lighter(factor));
                QProxyStyle::drawPrimitive(Element, &Copy, Painter, Widget);
            };
            if (const auto* b = qstyleoption_cast<const QStyleOptionButton*>(Option))
                draw(*b);
            else if (const auto* f = qstyleoption_cast<const QStyleOptionFrame*>(Option))
                draw(*f);
            else if (const auto* v = qstyleoption_cast<const QStyleOptionViewItem*>(Option))
                draw(*v);
            else if (Option->type == QStyleOption::SO_Default)
                draw(*Option);
            else
                QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
            if (Element == PE_FrameLineEdit && (Option->state & State_HasFocus))
                drawOutline(Option, Painter);
            return;
        }
        case PE_FrameFocusRect:
            // The style's own mark is the highlight at a third of its
            // strength: on the dark window it all but vanishes. Drawn where
            // the style draws it, after a move of the keyboard focus.
            if (Option->state & State_KeyboardFocusChange) {
                Painter->save();
                Painter->setRenderHint(QPainter::Antialiasing, false);
                Painter->setBrush(Qt::NoBrush);
                Painter->setPen(QPen(ContrastFocus(Option->palette), 1));
                Painter->drawRect(Option->rect.adjusted(0, 0, -1, -1));
                Painter->restore();
            }
            return;
        default:
            QProxyStyle::drawPrimitive(Element, Option, Painter, Widget);
        }
    }

    // A caption keeps room to both edges of its button, also where a
    // translation is the longer text.
    QSize sizeFromContents(ContentsType Type, const QStyleOption* Option, const QSize& Contents,
        const QWidget* Widget) const override
    {
        QSize size = QProxyStyle::sizeFromContents(Type, Option, Contents, Widget);
        if (Type == CT_PushButton)
            if (const auto* b = qstyleoption_cast<const QStyleOptionButton*>(Option);
                b && !b->text.isEmpty()) {
                const int frame = pixelMetric(PM_DefaultFrameWidth, Option, Widget);
                size.setWidth(std::max(
                    size.width(), Contents.width() + 2 * (frame + ButtonCaptionMargin(b->fontMetrics))));
            }
        return size;
    }

    // The style's icons are drawn for a light face; on the dark one what
    // they draw in dark colours is lifted until it stands out (the black
    // cross of Close, the arrows).
    QIcon standardIcon(StandardPixmap Icon, const QStyleOption* Option, const QWidget* Widget) const override
    {
        const QIcon icon = QProxyStyle::standardIcon(Icon, Option, Widget);
        const QPalette palette
            = Option ? Option->palette : (Widget ? Widget->palette() : QApplication::palette());
        const QColor face = palette.color(QPalette::Button);
        if (icon.isNull() || face.lightnessF() >= 0.5)
            return icon;
        return ReadableIcon(icon, face);
    }

    // Fusion draws spin boxes and combo boxes whole, with the window colour
    // darkened as outline and a dim highlight as focus mark; both go over
    // again in colours that stand out.
    void drawComplexControl(ComplexControl Control, const QStyleOptionComplex* Option, QPainter* Painter,
        const QWidget* Widget) const override
    {
        QProxyStyle::drawComplexControl(Control, Option, Painter, Widget);
        bool framed = false;
        if (Control == CC_SpinBox)
            if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(Option))
                framed = spin->frame;
        if (Control == CC_ComboBox)
            if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(Option))
                framed = combo->frame;
        if (framed)
            drawOutline(Option, Painter);
    }

    void drawControl(ControlElement Element, const QStyleOption* Option, QPainter* Painter,
        const QWidget* Widget) const override
    {
        // A separator line: one line in the outline colour instead of a shade
        // line whose light half vanishes on a light window and whose dark
        // half vanishes on a dark one.
        if (Element == CE_ShapedFrame)
            if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(Option))
                if (frame->frameShape == QFrame::HLine || frame->frameShape == QFrame::VLine) {
                    Painter->save();
                    QPen pen(ContrastOutline(Option->palette));
                    pen.setWidth(qMax(1, frame->lineWidth));
                    Painter->setPen(pen);
                    const QRect r = Option->rect;
                    if (frame->frameShape == QFrame::HLine)
                        Painter->drawLine(r.left(), r.center().y(), r.right(), r.center().y());
                    else
                        Painter->drawLine(r.center().x(), r.top(), r.center().x(), r.bottom());
                    Painter->restore();
                    return;
                }
        QProxyStyle::drawControl(Element, Option, Painter, Widget);
    }
};

// Draws an icon of the style with its faint parts lifted for a face
// colour (see ReadableIcon); the lifted pixmaps are kept in the pixmap cache.
class TReadableIconEngine final : public QIconEngine {
public:
    TReadableIconEngine(const QIcon& Icon, const QColor& Face)
        : FIcon(Icon)
        , FFace(Face)
    {
    }

    void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State State) override
    {
        const qreal dpr = Painter->device() ? Painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(Rect.size() * dpr, Mode, State);
        pm.setDevicePixelRatio(dpr);
        Painter->drawPixmap(Rect, pm);
    }

    QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override
    {
        QPixmap base = FIcon.pixmap(Size, Mode, State);
        if (Mode == QIcon::Disabled || base.isNull())
            return base;
        const QString key = QStringLiteral("lvreadable:%1:%2x%3:%4:%5:%6")
                                .arg(FIcon.cacheKey())
                                .arg(base.width())
                                .arg(base.height())
                                .arg(int(Mode))
                                .arg(int(State))
                                .arg(FFace.rgba(), 0, 16);
        QPixmap lifted;
        if (QPixmapCache::find(key, &lifted))
            return lifted;
        QImage img = base.toImage().convertToFormat(QImage::Format_ARGB32);
        for (int y = 0; y < img.height(); ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < img.width(); ++x) {
                const QRgb px = line[x];
                if (qAlpha(px) == 0)
                    continue;
                const QColor c = QColor::fromRgb(px);
                if (ContrastRatio(c, FFace) >= 3.0)
                    continue;
                const QColor r = ReadableColor(c, FFace, 3.2);
                line[x] = qRgba(r.red(), r.green(), r.blue(), qAlpha(px));
            }
        }
        lifted = QPixmap::fromImage(img);
        lifted.setDevicePixelRatio(base.devicePixelRatio());
        QPixmapCache::insert(key, lifted);
        return lifted;
    }

    QSize actualSize(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override
    {
        return FIcon.actualSize(Size, Mode, State);
    }

    QList<QSize> availableSizes(QIcon::Mode Mode, QIcon::State State) override
    {
        return FIcon.availableSizes(Mode, State);
    }

    bool isNull() override { return FIcon.isNull(); }
    QString key() const override { return QStringLiteral("TReadableIconEngine"); }
    QIconEngine* clone() const override { return new TReadableIconEngine(*this); }

private:
    QIcon FIcon;
    QColor FFace;
};

QStyle* contrastStyle(const QString& Name)
{
    QStyle* base = QStyleFactory::create(Name);
    return base ? new TContrastStyle(base) : nullptr;
}

QPalette darkPalette()
{
    QPalette p;
    const QColor window(45, 45, 48);
    const QColor base(30, 30, 30);
    const QColor text(230, 230, 230);
    const QColor disabled(127, 127, 127);
    // The selected row stands 3:1 against the list, white text 4.5:1 on it.
    const QColor highlight(42, 110, 180);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(40, 40, 42));
    p.setColor(QPalette::ToolTipBase, QColor(60, 60, 64));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, disabled);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(55, 55, 58));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, QColor(255, 90, 90));
    p.setColor(QPalette::Light, QColor(80, 80, 84));
    p.setColor(QPalette::Midlight, QColor(65, 65, 68));
    p.setColor(QPalette::Mid, QColor(50, 50, 52));
    p.setColor(QPalette::Dark, QColor(25, 25, 26));
    p.setColor(QPalette::Shadow, QColor(10, 10, 10));
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, QColor(100, 170, 255));
    p.setColor(QPalette::LinkVisited, QColor(170, 140, 255));
    for (QPalette::ColorRole r : { QPalette::WindowText, QPalette::Text, QPalette::ButtonText })
        p.setColor(QPalette::Disabled, r, disabled);
    p.setColor(QPalette::Disabled, QPalette::Base, window);
    p.setColor(QPalette::Disabled, QPalette::Button, window);
    p.setColor(QPalette::Disabled, QPalette::Highlight, QColor(70, 70, 70));
    return p;
}

QColor paletteColor(QPalette::ColorGroup group, QPalette::ColorRole role)
{
    return QGuiApplication::palette().color(group, role);
}

QColor fromBgr(TColor c)
{
    return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}

} // namespace

void SetDarkStyleName(const QString& Name)
{
    ensureInit();
    LightStyle = StartStyle;
    DarkStyle = Name;
}

void ApplyDarkMode(bool Dark)
{
    ensureInit();
    if (!initialised)
        return;
    const QString target = Dark ? DarkStyle : LightStyle;
    if (activeStyle.compare(target, Qt::CaseInsensitive) == 0)
        return;
    if (target.compare(StartStyle, Qt::CaseInsensitive) == 0) {
        if (QStyle* s = contrastStyle(StartStyle)) {
            QApplication::setStyle(s);
            QApplication::setPalette(QPalette());
        }
    } else {
        QApplication::setStyle(contrastStyle(QStringLiteral("Fusion")));
        QApplication::setPalette(darkPalette());
    }
    // A widget with a style sheet keeps the palette it was polished with.
    for (QWidget* w : QApplication::allWidgets())
        if (!w->styleSheet().isEmpty())
            w->setStyleSheet(w->styleSheet());
    activeStyle = target;
}

void ApplyWindowsColorMode()
{
    ApplyDarkMode(WindowsAppsUseDarkTheme());
}

void ApplyProgramStyle(bool ForceDark)
{
    SetDarkStyleName(QStringLiteral("Windows10 Dark"));
    // The light style gets the same visible outlines as the dark one.
    if (lightActive() && !dynamic_cast<TContrastStyle*>(QApplication::style()))
        if (QStyle* s = contrastStyle(StartStyle))
            QApplication::setStyle(s);
    if (ForceDark)
        ApplyDarkMode(true);
    else if (ReadIniBool(CfgFile, QStringLiteral("Config"), QStringLiteral("DarkMode"), false))
        ApplyWindowsColorMode();
}

bool WindowsAppsUseDarkTheme()
{
    return DesktopTheme::PrefersDark();
}

QString ActiveStyleName()
{
    ensureInit();
    return activeStyle;
}

QColor StyleColor(TStyleColor Element, const QColor& Default)
{
    if (lightActive())
        return Default;
    using P = QPalette;
    switch (Element) {
    case scWindow:
    case scPanel:
    case scGenericBackground:
    case scSplitter:
        return paletteColor(P::Active, P::Window);
    case scPanelDisabled:
        return paletteColor(P::Disabled, P::Window);
    case scEdit:
    case scComboBox:
    case scListBox:
    case scListView:
    case scTreeView:
    case scGrid:
        return paletteColor(P::Active, P::Base);
    case scEditDisabled:
    case scComboBoxDisabled:
    case scListBoxDisabled:
        return paletteColor(P::Disabled, P::Base);
    case scButtonNormal:
        return paletteColor(P::Active, P::Button);
    case scButtonHot:
    case scButtonFocused:
        return paletteColor(P::Active, P::Button).lighter(120);
    case scButtonPressed:
        return paletteColor(P::Active, P::Highlight);
    case scButtonDisabled:
        return paletteColor(P::Disabled, P::Button);
    case scBorder:
        return paletteColor(P::Active, P::Mid);
    case scHintGradientBase:
    case scHintGradientEnd:
        return paletteColor(P::Active, P::ToolTipBase);
    }
    return Default;
}

QColor StyleFontColor(TStyleFont Element, const QColor& Default)
{
    if (lightActive())
        return Default;
    using P = QPalette;
    switch (Element) {
    case sfWindowTextNormal:
    case sfPanelTextNormal:
        return paletteColor(P::Active, P::WindowText);
    case sfWindowTextDisabled:
    case sfPanelTextDisabled:
        return paletteColor(P::Disabled, P::WindowText);
    case sfEditBoxTextNormal:
    case sfComboBoxItemNormal:
    case sfListItemTextNormal:
        return paletteColor(P::Active, P::Text);
    case sfEditBoxTextDisabled:
    case sfComboBoxItemDisabled:
    case sfListItemTextDisabled:
        return paletteColor(P::Disabled, P::Text);
    case sfEditBoxTextSelected:
    case sfComboBoxItemSelected:
    case sfListItemTextSelected:
        return paletteColor(P::Active, P::HighlightedText);
    case sfListItemTextHot:
        return paletteColor(P::Active, P::Link);
    case sfButtonTextNormal:
        return paletteColor(P::Active, P::ButtonText);
    case sfButtonTextDisabled:
        return paletteColor(P::Disabled, P::ButtonText);
    }
    return Default;
}

QColor ColorToQColor(TColor Color)
{
    if (Color < 0x1000000)
        return fromBgr(Color);
    using P = QPalette;
    switch (Color) {
    case clWindow:
        return paletteColor(P::Active, P::Base);
    case clWindowText:
        return paletteColor(P::Active, P::Text);
    case clBtnFace:
    case clMenu:
        return paletteColor(P::Active, P::Button);
    case clBtnText:
    case clMenuText:
        return paletteColor(P::Active, P::ButtonText);
    case clHighlight:
    case clActiveCaption:
        return paletteColor(P::Active, P::Highlight);
    case clHighlightText:
    case clCaptionText:
        return paletteColor(P::Active, P::HighlightedText);
    case clGrayText:
    case clInactiveCaptionText:
        return paletteColor(P::Disabled, P::Text);
    case clBtnShadow:
    case clWindowFrame:
        return paletteColor(P::Active, P::Dark);
    case clBtnHighlight:
        return paletteColor(P::Active, P::Light);
    case cl3DDkShadow:
        return paletteColor(P::Active, P::Shadow);
    case cl3DLight:
        return paletteColor(P::Active, P::Midlight);
    case clInfoBk:
        return paletteColor(P::Active, P::ToolTipBase);
    case clInfoText:
        return paletteColor(P::Active, P::ToolTipText);
    case clHotLight:
        return paletteColor(P::Active, P::Link);
    case clBackground:
        return paletteColor(P::Active, P::Window);
    default:
        // Borders, scroll bars, the work space and inactive captions.
        return paletteColor(P::Active, P::Mid);
    }
}

QColor StyleSystemColor(TColor Color)
{
    // The palette in force is the active style's: the platform's in light
    // mode, the dark one otherwise.
    return ColorToQColor(Color);
}

double ContrastRatio(const QColor& A, const QColor& B)
{
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double a = luminance(A);
    const double b = luminance(B);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor ContrastOutline(const QPalette& Palette)
{
    // Move from the window colour towards the text colour until the line
    // stands out clearly; a little above 3:1 leaves room for antialiasing.
    const QColor window = Palette.color(QPalette::Window);
    const QColor text = Palette.color(QPalette::WindowText);
    // Asked at every paint of every outline; the palette hardly changes.
    static QRgb lastWindow = 0;
    static QRgb lastText = 0;
    static QColor lastOutline;
    if (lastOutline.isValid() && window.rgba() == lastWindow && text.rgba() == lastText)
        return lastOutline;
    lastWindow = window.rgba();
    lastText = text.rgba();
    lastOutline = text;
    for (int step = 1; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor c = QColor::fromRgbF(float(window.redF() + (text.redF() - window.redF()) * t),
            float(window.greenF() + (text.greenF() - window.greenF()) * t),
            float(window.blueF() + (text.blueF() - window.blueF()) * t));
        if (ContrastRatio(c, window) >= 3.6) {
            lastOutline = c;
            break;
        }
    }
    return lastOutline;
}

QColor ReadableColor(const QColor& Wanted, const QColor& Background, double Ratio)
{
    const bool dark = Background.lightnessF() < 0.5;
    const QColor toward = dark ? QColor(Qt::white) : QColor(Qt::black);
    for (int step = 0; step <= 20; ++step) {
        const double t = step / 20.0;
        const QColor c = QColor::fromRgbF(float(Wanted.redF() + (toward.redF() - Wanted.redF()) * t),
            float(Wanted.greenF() + (toward.greenF() - Wanted.greenF()) * t),
            float(Wanted.blueF() + (toward.blueF() - Wanted.blueF()) * t));
        if (ContrastRatio(c, Background) >= Ratio)
            return c;
    }
    return toward;
}

QColor ContrastFocus(const QPalette& Palette)
{
    // Against the darker of window and field on a dark style, the lighter on
    // a light one, so that it stands out from both; a little above 3:1
    // leaves room for antialiasing.
    const QColor window = Palette.color(QPalette::Window);
    const QColor base = Palette.color(QPalette::Base);
    const bool dark = window.lightnessF() < 0.5;
    const QColor against = (window.lightnessF() < base.lightnessF()) == dark ? window : base;
    QColor c = ReadableColor(Palette.color(QPalette::Highlight), against, 3.4);
    if (ContrastRatio(c, window) < 3.4)
        c = ReadableColor(c, window, 3.4);
    return c;
}

int ColorDistance(TColor A, TColor B)
{
    if (A == B)
        return 0;
    if ((A >= 0x1000000) != (B >= 0x1000000))
        return 255;
    const double dr = double(int(A & 0xFF) - int(B & 0xFF));
    const double dg = double(int((A >> 8) & 0xFF) - int((B >> 8) & 0xFF));
    const double db = double(int((A >> 16) & 0xFF) - int((B >> 16) & 0xFF));
    // nearbyint in the default rounding mode: halves go to the even number.
    return int(std::nearbyint(std::sqrt((dr * dr + dg * dg + db * db) / 3.0)));
}

int ColorDistance(const QColor& A, const QColor& B)
{
    const double dr = A.red() - B.red();
    const double dg = A.green() - B.green();
    const double db = A.blue() - B.blue();
    return int(std::nearbyint(std::sqrt((dr * dr + dg * dg + db * db) / 3.0)));
}

QIcon ReadableIcon(const QIcon& Icon, const QColor& Face)
{
    return Icon.isNull() ? Icon : QIcon(new TReadableIconEngine(Icon, Face));
}

int ButtonCaptionMargin(const QFontMetrics& Metrics)
{
    // Half a line: the caption never comes near the frame, whatever its length.
    return (Metrics.height() + 1) / 2;
}
