/*
 * Draws a provider's logo tile, either as a widget of fixed size or straight into a caller's
 * painter. The widget's paintEvent() hands its own square to the static paint(), so both ways give
 * the same picture, and paint() takes the glyph from symbol().
 */
#include "ZorvaUI/Shell/ProviderLogo.hpp"

#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QPainter>

#include <cmath>
#include <utility>

namespace zorva::ui {

ProviderLogo::ProviderLogo(core::ModelRef ref, std::optional<std::string> vendor, double size,
                           QWidget *parent)
    : QWidget(parent)
    , m_ref(std::move(ref))
    , m_vendor(std::move(vendor))
    , m_size(size) {
    // The side is rounded to whole pixels, so a size of 19.6 gives a widget of 20 by 20.
    setFixedSize(sizeHint());
    setAccessibleName({});
}

QString ProviderLogo::symbol(core::ProviderKind provider) {
    switch (provider) {
    case core::ProviderKind::custom:
        return QStringLiteral("server.rack");
    case core::ProviderKind::mlx:
        return QStringLiteral("cpu");
    case core::ProviderKind::appleFoundation:
        return QStringLiteral("apple.intelligence");
    // Kinds without a case of their own share this symbol.
    default:
        return QStringLiteral("sparkle");
    }
}

void ProviderLogo::paint(QPainter &painter, const QRectF &rect, core::ProviderKind provider,
                         design::ColorScheme scheme) {
    // The proportions come from the width alone, which is why `rect` must be square. A tile 50
    // wide gets a corner value of 14 and a centred glyph 22 across.
    const double side = rect.width();
    design::paintContinuousRect(painter, rect, side * 0.28,
                                design::ZorvaColor::surfaceRaised.resolve(scheme),
                                design::ZorvaColor::stroke.resolve(scheme));
    const double glyph = side * 0.44;
    const QRectF glyphRect(rect.center().x() - glyph / 2, rect.center().y() - glyph / 2, glyph,
                           glyph);
    design::ZorvaSymbols::paint(painter, glyphRect, symbol(provider),
                                design::ZorvaColor::signature(glyphRect, scheme));
}

QSize ProviderLogo::sizeHint() const {
    const int side = static_cast<int>(std::lround(m_size));
    return {side, side};
}

void ProviderLogo::paintEvent(QPaintEvent *) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The scheme is looked up at each paint and not stored.
    paint(painter, QRectF(0, 0, m_size, m_size), m_ref.provider,
          design::ZorvaAppearance::of(this).colorScheme());
}

} // namespace zorva::ui
