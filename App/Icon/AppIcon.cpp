/*
 * Paints the application icon once in code and hands it out in two forms. paintAppIcon does the
 * drawing on whatever painter it is given, in layers: a gradient tile, a violet glow over the same
 * shape, then the mark inset from the edges. appIconImage runs it on a transparent bitmap and
 * appIconSVG on an SVG generator, so both forms share one drawing. Lengths are shares of the side,
 * and colours are resolved for the dark scheme whatever the desktop uses.
 */
#include "Icon/AppIcon.hpp"

#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QRadialGradient>
#include <QSvgGenerator>

namespace zorva::app {

namespace {

using design::ColorScheme;
using design::ZorvaColor;

// The tile's corner radius and the mark's inset, as shares of the side.
constexpr double cornerShare = 0.225;
// At 512 units the mark is inset by 81.92 on each edge, which leaves it a square of 348.16.
constexpr double markInsetShare = 0.16;

} // namespace

void paintAppIcon(QPainter &painter, double side) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF tile(0, 0, side, side);
    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, ZorvaColor::surfaceRaised.resolve(ColorScheme::dark));
    fill.setColorAt(1, ZorvaColor::background.resolve(ColorScheme::dark));
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    const QPainterPath shape = design::continuousRoundedRect(tile, side * cornerShare);
    // The glow's radius is half the side, so it has faded out where it meets the middle of each
    // edge. Past the radius the gradient keeps its last, fully faded stop, so the corners show the
    // plain tile.
    painter.drawPath(shape);
    // A violet glow behind the mark.
    QRadialGradient glow(tile.center(), side * 0.5);
    glow.setColorAt(0, ZorvaColor::violet.resolve(ColorScheme::dark, 0.28));
    glow.setColorAt(1, ZorvaColor::violet.resolve(ColorScheme::dark, 0));
    painter.setBrush(glow);
    painter.drawPath(shape);
    const double inset = side * markInsetShare;
    design::ZorvaGlyph::paint(painter, tile.adjusted(inset, inset, -inset, -inset), std::nullopt,
                              false, ColorScheme::dark);
    painter.restore();
}

QImage appIconImage(int side) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A QImage made from a size starts with undefined pixels; without this the area outside the
    // rounded corners would hold garbage.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    paintAppIcon(painter, side);
    painter.end();
    return image;
}

QByteArray appIconSVG() {
    constexpr int side = 512;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    // Size and view box are equal, so one painter unit is one SVG unit.
    generator.setSize(QSize(side, side));
    generator.setViewBox(QRect(0, 0, side, side));
    generator.setTitle(QStringLiteral("TEVK Zorva"));
    generator.setDescription(QStringLiteral("The TEVK Zorva application icon"));
    QPainter painter(&generator);
    paintAppIcon(painter, side);
    // Ending the painter makes the generator write out the document; the bytes are incomplete
    // before this.
    painter.end();
    return bytes;
}

} // namespace zorva::app
