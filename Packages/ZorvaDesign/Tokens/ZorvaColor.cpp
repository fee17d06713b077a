/*
 * Turns packed RGB numbers into QColor values and builds the brand gradients from them. Every
 * colour goes through fromRGB(), with the scheme choosing the number first. The results are fixed
 * colours, so a caller must resolve or build them again after the scheme changes.
 */
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

namespace zorva::design {
namespace {

// Each byte is scaled to 0..1: 0x6B3BEA gives 107/255, 59/255 and 234/255. Bits above 23 are
// masked off, and opacity must lie in 0..1 for a valid colour.
QColor fromRGB(std::uint32_t value, double opacity) {
    return QColor::fromRgbF(static_cast<float>(((value >> 16) & 0xFFu) / 255.0),
                            static_cast<float>(((value >> 8) & 0xFFu) / 255.0),
                            static_cast<float>((value & 0xFFu) / 255.0),
                            static_cast<float>(opacity));
}

QLinearGradient brandGradient(QPointF start, QPointF end, ColorScheme scheme) {
    QLinearGradient gradient(start, end);
    gradient.setColorAt(0.0, ZorvaColor::violet.resolve(scheme));
    gradient.setColorAt(0.5, ZorvaColor::indigo.resolve(scheme));
    gradient.setColorAt(1.0, ZorvaColor::cyan.resolve(scheme));
    return gradient;
}

} // namespace

QColor DynamicColor::resolve(ColorScheme scheme) const {
    return fromRGB(scheme == ColorScheme::dark ? m_dark : m_light, 1.0);
}

QColor DynamicColor::resolve(ColorScheme scheme, double opacity) const {
    return fromRGB(scheme == ColorScheme::dark ? m_dark : m_light, opacity);
}

QColor colorHex(std::uint32_t hex, double opacity) {
    return fromRGB(hex, opacity);
}

QLinearGradient ZorvaColor::signature(const QRectF &rect, ColorScheme scheme) {
    return brandGradient(rect.topLeft(), rect.bottomRight(), scheme);
}

QLinearGradient ZorvaColor::signatureHorizontal(const QRectF &rect, ColorScheme scheme) {
    // For a rectangle at (10, 20) sized 100 by 40, the line runs from (10, 40) to (110, 40).
    const qreal y = rect.center().y();
    return brandGradient(QPointF(rect.left(), y), QPointF(rect.right(), y), scheme);
}

} // namespace zorva::design
