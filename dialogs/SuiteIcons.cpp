/*
 * Makes the suite's button icons. SuiteIcon reads an SVG from the compiled-in resource and wraps
 * it in TSuiteIconEngine, which decides at every draw between the desktop theme's icon of that
 * name and the SVG recoloured to the palette. The decision uses IconContrast against the button
 * face colour and is cached per palette key. Recoloured renderings go to QPixmapCache, keyed by
 * name, size and colour. The resource is registered once, on the first call of SuiteIcon or
 * SuiteIconNames.
 */
#include "SuiteIcons.h"

#include <QToolButton>

#include "StyleUtils.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIconEngine>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QPixmapCache>
#include <QSvgRenderer>

#include <algorithm>
#include <utility>

// The icons are a resource of this static library: registered at first use,
// since the linker may drop an initialiser nobody calls.
static void initSuiteIconResources()
{
    // The lambda runs once, since a function-local static is initialised a single time, however
    // often this is called.
    static const bool done = [] {
        Q_INIT_RESOURCE(lvicons);
        return true;
    }();
    (void)done;
}

namespace {

const QString iconFolder = QStringLiteral(":/lvicons/");
// The colour the suite's own icons are drawn in stands in their files as this.
const QByteArray colourToken = QByteArrayLiteral("currentColor");

// A theme icon can be seen when a fair share of what it draws differs
// clearly from the button face: a dark grey symbolic icon on the dark style
// cannot, nor can an icon that draws nothing.
constexpr double VisibleShare = 0.25;

class TSuiteIconEngine final : public QIconEngine {
public:
    TSuiteIconEngine(const QString& Name, QByteArray Svg)
        : FName(Name)
        , FSvg(std::move(Svg))
        , FTheme(QIcon::fromTheme(Name))
    {
    }

    void paint(QPainter* Painter, const QRect& Rect, QIcon::Mode Mode, QIcon::State State) override
    {
        // Renders at device pixels for a high-DPI target, then marks the pixmap's ratio so it
        // fills Rect in logical pixels; at ratio 2 a 16x16 rect asks for 32x32.
        const qreal dpr = Painter->device() ? Painter->device()->devicePixelRatioF() : 1.0;
        QPixmap pm = pixmap(Rect.size() * dpr, Mode, State);
        pm.setDevicePixelRatio(dpr);
        Painter->drawPixmap(Rect, pm);
    }

    QPixmap pixmap(const QSize& Size, QIcon::Mode Mode, QIcon::State State) override
    {
        const QPalette pal = QGuiApplication::palette();
        if (themeShows(pal))
            return FTheme.pixmap(Size, Mode, State);
        return ownPixmap(Size, Mode, pal);
    }

    // An SVG scales to any size, so the requested size is returned unchanged.
    QSize actualSize(const QSize& Size, QIcon::Mode, QIcon::State) override { return Size; }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override
    {
        return { QSize(16, 16), QSize(22, 22), QSize(24, 24), QSize(32, 32), QSize(48, 48) };
    }

    QString iconName() override { return FName; }
    // Never null: without a theme icon the SVG is drawn.
    bool isNull() override { return false; }
    QString key() const override { return QStringLiteral("TSuiteIconEngine"); }
    QIconEngine* clone() const override { return new TSuiteIconEngine(*this); }

private:
    bool themeShows(const QPalette& Pal)
    {
        // With no theme icon of this name, the SVG is used.
        if (FTheme.isNull())
            return false;
        // Checked once per palette: the style may change while the program runs.
        if (FCheckedPalette != Pal.cacheKey()) {
            FCheckedPalette = Pal.cacheKey();
            // At least 25% of the theme icon's opaque pixels must differ clearly from the active
            // button face.
            FThemeShows = IconContrast(FTheme, Pal.color(QPalette::Active, QPalette::Button)) >= VisibleShare;
        }
        return FThemeShows;
    }

    QPixmap ownPixmap(const QSize& Size, QIcon::Mode Mode, const QPalette& Pal) const
    {
        // Disabled icons take the disabled group's button text colour, and selected ones the
        // highlighted text colour.
        const QPalette::ColorGroup group = Mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active;
        const QColor colour
            = Pal.color(group, Mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::ButtonText);
        // The key holds the colour as ARGB hex, so a palette change produces new entries instead
        // of reusing ones drawn in the old colour.
        const QString cacheKey = QStringLiteral("lvicon:%1:%2x%3:%4")
                                     .arg(FName)
                                     .arg(Size.width())
                                     .arg(Size.height())
                                     .arg(colour.rgba(), 0, 16);
        QPixmap pm;
        if (QPixmapCache::find(cacheKey, &pm))
            return pm;
        QByteArray svg = FSvg;
        // Every colourToken in the SVG text becomes the colour as #rrggbb before rendering.
        svg.replace(colourToken, colour.name(QColor::HexRgb).toLatin1());
        QSvgRenderer renderer(svg);
        QImage img(Size, QImage::Format_ARGB32_Premultiplied);
        // The transparent fill means an invalid SVG or an empty size still yields a blank pixmap
        // of the requested size.
        img.fill(Qt::transparent);
        if (renderer.isValid() && !Size.isEmpty()) {
            // Square icons stay square in a rectangle that is not.
            const int side = std::min(Size.width(), Size.height());
            QPainter p(&img);
            // The square is centred: a 32x24 request renders a 24x24 icon shifted 4 pixels to the
            // right.
            renderer.render(
                &p, QRectF((Size.width() - side) / 2.0, (Size.height() - side) / 2.0, side, side));
        }
        pm = QPixmap::fromImage(img);
        QPixmapCache::insert(cacheKey, pm);
        return pm;
    }

    QString FName;
    QByteArray FSvg;
    QIcon FTheme;
    qint64 FCheckedPalette = -1;
    bool FThemeShows = false;
};

} // namespace

QIcon SuiteIcon(const QString& Name)
{
    initSuiteIconResources();
    QFile f(iconFolder + Name + QStringLiteral(".svg"));
    // With no SVG of its own for this name, the theme's icon is used; it is null when the theme
    // has none either.
    if (!f.open(QIODevice::ReadOnly))
        return QIcon::fromTheme(Name);
    return QIcon(new TSuiteIconEngine(Name, f.readAll()));
}

QStringList SuiteIconNames()
{
    initSuiteIconResources();
    QStringList names;
    for (const QString& f : QDir(iconFolder).entryList({ QStringLiteral("*.svg") }, QDir::Files, QDir::Name))
        names << f.chopped(4);
    return names;
}

double IconContrast(const QIcon& Icon, const QColor& Face, int Size)
{
    const QImage img = Icon.pixmap(QSize(Size, Size)).toImage().convertToFormat(QImage::Format_ARGB32);
    int drawn = 0;
    int clear = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = 0; x < img.width(); ++x) {
            const QColor c = img.pixelColor(x, y);
            // Pixels below half opacity count as not drawn.
            if (c.alpha() < 128)
                continue;
            ++drawn;
            if (ColorDistance(c, Face) >= 60)
                ++clear;
        }
    // The ratio of clearly differing pixels to drawn ones. For example, 100 drawn pixels of which
    // 30 lie at distance 60 or more give 0.3, which is at or above VisibleShare.
    return drawn ? double(clear) / drawn : 0.0;
}

QToolButton* NewIconButton(QWidget* Parent, const char* Name, const char* Icon, const QString& Hint)
{
    auto* b = new QToolButton(Parent);
    b->setObjectName(QLatin1String(Name));
    // The Icon string is taken as Latin-1.
    b->setIcon(SuiteIcon(QLatin1String(Icon)));
    b->setToolTip(Hint);
    return b;
}
