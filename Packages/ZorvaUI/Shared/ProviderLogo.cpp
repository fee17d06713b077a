/*
 * Paints a rounded tile with the catalog's SVG mark on it or, where there is no mark or its image
 * cannot be loaded, a symbol for the provider. The widget only holds the inputs and hands them to
 * the static paint, which other painting code can call as well. Both kinds of glyph are rendered
 * at device pixels and go through one shared cache, keyed by all that changes their look, so
 * drawing the same glyph again can reuse the pixmap.
 */
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <tuple>
#include <utility>

// Stands outside the namespaces because Q_INIT_RESOURCE declares a function of the global
// namespace and does not work inside another one.
static void initLogoResources() {
    Q_INIT_RESOURCE(ZorvaLogos);
}

namespace zorva::ui {
namespace {

using design::ColorScheme;
using design::ZorvaColor;

// Edge lengths as fractions of the tile's side.
constexpr double cornerShare = 0.28;
// Taken off on both sides: a tile of 40 leaves 40 * (1 - 0.4) = 24 for the mark.
constexpr double markInsetShare = 0.2;
// A symbol is smaller than a mark: 17.6 on a tile of 40.
constexpr double symbolShare = 0.44;
constexpr double largestSide = 1024;

// Zero, negative, infinite and NaN sizes all become 0, which makes an empty widget that paint
// leaves at once; large ones are held at 1024.
double sanitizedSide(double size) {
    return std::isfinite(size) && size > 0 ? std::min(size, largestSide) : 0.0;
}

QString imagePath(const LogoCatalog::Mark &mark) {
    // A static local is initialised once, on the first call, so the resources are registered
    // before any path is used.
    static const bool ready = (initLogoResources(), true);
    (void)ready;
    return QStringLiteral(":/Logos/") + QString::fromStdString(mark.asset) + QStringLiteral(".svg");
}

int pixelsFor(double points, double ratio) {
    const double px = points * ratio;
    // Less than one device pixel gives 0, which callers take as nothing to draw. Otherwise 24
    // points at a ratio of 1.5 give 36, and the cap of 4096 bounds the memory of one image.
    if (!std::isfinite(px) || px < 1) {
        return 0;
    }
    return static_cast<int>(std::lround(std::min(px, largestSide * 4)));
}

// The mark's image fitted into a square of `pixels`, tinted when it is a template; null when
// the image is missing or unreadable.
QImage markImage(const LogoCatalog::Mark &mark, int pixels, ColorScheme scheme) {
    if (!ProviderLogo::hasImage(mark)) {
        return {};
    }
    QSvgRenderer renderer(imagePath(mark));
    if (!renderer.isValid()) {
        return {};
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Keeps the drawing's proportions and centres it: a view box of 20 by 10 in 36 pixels becomes
    // 36 by 18, starting 9 pixels down. An empty view box is treated as a square.
    QSizeF fitted = renderer.viewBoxF().size();
    if (fitted.isEmpty()) {
        fitted = QSizeF(1, 1);
    }
    fitted.scale(pixels, pixels, Qt::KeepAspectRatio);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(
        &painter,
        QRectF(QPointF((pixels - fitted.width()) / 2, (pixels - fitted.height()) / 2), fitted));
    if (mark.isTemplate) {
        // SourceIn keeps the alpha already drawn and replaces the colour, so the fill tints the
        // mark's shape and leaves the rest transparent.
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(image.rect(), ZorvaColor::textPrimary.resolve(scheme));
    }
    return image;
}

QImage symbolImage(core::ProviderKind provider, double points, int pixels, ColorScheme scheme) {
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // Uses the ratio after rounding, not the device's: 17.6 points at 1.5 are 26 pixels, and 26 /
    // 17.6 lets a square of 17.6 points fill the image exactly.
    image.setDevicePixelRatio(pixels / points);
    QPainter painter(&image);
    const QRectF square(0, 0, points, points);
    design::ZorvaSymbols::paint(painter, square, ProviderLogo::symbol(provider),
                                QBrush(ZorvaColor::signature(square, scheme)));
    return image;
}

// Glyphs by what they show, pixel size, device ratio (thousandths) and scheme.
using GlyphKey = std::tuple<QString, int, int, ColorScheme>;

// Pixmaps, so the GUI thread's alone.
design::BoundedCache<GlyphKey, QPixmap> &glyphCache() {
    static design::BoundedCache<GlyphKey, QPixmap> cache(1024);
    return cache;
}

QPixmap cached(const GlyphKey &key, const std::function<QImage()> &make, double ratio) {
    // Runs `make` only when the cache asks for a value. A null image becomes a null pixmap, the
    // sign for paint to fall back to the symbol.
    return glyphCache().valueFor(key, [&] {
        QImage image = make();
        QPixmap pixmap;
        if (!image.isNull()) {
            pixmap = QPixmap::fromImage(std::move(image));
            pixmap.setDevicePixelRatio(ratio);
        }
        return pixmap;
    });
}

int ratioKey(double ratio) {
    // Whole thousandths, so 1.25 becomes 1250 and keys never compare floating-point numbers.
    return static_cast<int>(std::lround(ratio * 1000));
}

void paintSymbol(QPainter &painter, const QRectF &rect, core::ProviderKind provider,
                 ColorScheme scheme, double ratio) {
    const double points = rect.width() * symbolShare;
    const int pixels = pixelsFor(points, ratio);
    if (pixels == 0) {
        return;
    }
    // The key names the symbol, not the provider, so providers with the same symbol share a glyph.
    // The prefix keeps it apart from a mark with the same name.
    const QPixmap glyph = cached(
        {QStringLiteral("symbol:") + ProviderLogo::symbol(provider), pixels, ratioKey(ratio),
         scheme},
        [&] { return symbolImage(provider, points, pixels, scheme); }, ratio);
    painter.drawPixmap(QPointF(rect.center().x() - points / 2, rect.center().y() - points / 2),
                       glyph);
}

} // namespace

// The other constructors end here. m_size is cleaned up before sizeHint reads it for the fixed
// size.
ProviderLogo::ProviderLogo(core::ModelRef ref, std::optional<std::string> vendor,
                           std::optional<LogoCatalog::Mark> mark, double size, QWidget *parent)
    : QWidget(parent)
    , m_ref(std::move(ref))
    , m_vendor(std::move(vendor))
    , m_mark(std::move(mark))
    , m_size(sanitizedSide(size)) {
    setFixedSize(sizeHint());
    setAccessibleName({});
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::hidden);
}

ProviderLogo::ProviderLogo(core::ProviderKind provider, double size, QWidget *parent)
    : ProviderLogo(core::ModelRef(provider, {}), std::nullopt, LogoCatalog::mark(provider), size,
                   parent) {}

ProviderLogo::ProviderLogo(const core::ModelInfo &model, double size, QWidget *parent)
    : ProviderLogo(model.ref, model.vendor, LogoCatalog::mark(model), size, parent) {}

// Copies `ref` and `vendor` instead of moving them, because the catalog lookup reads both in the
// same argument list, whose order of evaluation is not fixed.
ProviderLogo::ProviderLogo(core::ModelRef ref, std::optional<std::string> vendor, double size,
                           QWidget *parent)
    : ProviderLogo(ref, vendor, LogoCatalog::mark(ref, vendor), size, parent) {}

QString ProviderLogo::symbol(core::ProviderKind provider) {
    switch (provider) {
    case core::ProviderKind::custom:
        return QStringLiteral("server.rack");
    case core::ProviderKind::mlx:
        return QStringLiteral("cpu");
    case core::ProviderKind::appleFoundation:
        return QStringLiteral("apple.intelligence");
    default:
        return QStringLiteral("sparkle");
    }
}

// Tells only that the file is there; whether it can be read as SVG is found out in markImage.
bool ProviderLogo::hasImage(const LogoCatalog::Mark &mark) {
    // Asset names are plain file names of the one resource folder.
    return !mark.asset.empty() && mark.asset.find('/') == std::string::npos &&
           QFile::exists(imagePath(mark));
}

void ProviderLogo::clearCache() {
    glyphCache().clear();
}

void ProviderLogo::paint(QPainter &painter, const QRectF &rect,
                         const std::optional<LogoCatalog::Mark> &mark, core::ProviderKind provider,
                         ColorScheme scheme) {
    const double side = rect.width();
    // Written as a negation so that NaN, which fails every comparison, is turned away too.
    if (!(side > 0) || !std::isfinite(side)) {
        return;
    }
    // The tile comes first, so a glyph too small to draw still leaves the bare tile.
    design::paintContinuousRect(painter, rect, side * cornerShare,
                                ZorvaColor::surfaceRaised.resolve(scheme),
                                ZorvaColor::stroke.resolve(scheme));
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    if (mark) {
        const double points = side * (1 - 2 * markInsetShare);
        const int pixels = pixelsFor(points, ratio);
        // The symbol takes a smaller share of the tile than the mark, so there is no point in
        // trying it here.
        if (pixels == 0) {
            return;
        }
        // The template flag is part of the key, since one asset gives different pixels with and
        // without the tint.
        const QString what = QStringLiteral("mark:") + QString::fromStdString(mark->asset) +
                             (mark->isTemplate ? QStringLiteral(":t") : QStringLiteral(":c"));
        const QPixmap glyph = cached(
            {what, pixels, ratioKey(ratio), scheme},
            [&] { return markImage(*mark, pixels, scheme); }, ratio);
        // A mark without a usable image falls through to the symbol below.
        if (!glyph.isNull()) {
            painter.drawPixmap(
                QPointF(rect.center().x() - points / 2, rect.center().y() - points / 2), glyph);
            return;
        }
    }
    paintSymbol(painter, rect, provider, scheme, ratio);
}

void ProviderLogo::paint(QPainter &painter, const QRectF &rect, core::ProviderKind provider,
                         ColorScheme scheme) {
    paint(painter, rect, std::nullopt, provider, scheme);
}

QSize ProviderLogo::sizeHint() const {
    // Rounds to whole points, so a size of 17.6 reserves 18 while painting still uses 17.6.
    const int side = static_cast<int>(std::lround(m_size));
    return {side, side};
}

void ProviderLogo::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scheme is looked up at each paint, so a change of appearance shows with the next
    // repaint.
    paint(painter, QRectF(0, 0, m_size, m_size), m_mark, m_ref.provider,
          design::ZorvaAppearance::of(this).colorScheme());
}

} // namespace zorva::ui
