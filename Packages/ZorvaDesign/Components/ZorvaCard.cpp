#include "ZorvaDesign/Components/ZorvaCard.hpp"

#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QPainter>

#include <cmath>

namespace zorva::design {
namespace {

int points(double value) {
    return std::isfinite(value) && value > 0
               ? static_cast<int>(std::lround(std::min(value, 1000.0)))
               : 0;
}

} // namespace

ZorvaCard::ZorvaCard(double padding, double radius, std::optional<DynamicColor> tint,
                     QWidget *parent)
    : QWidget(parent)
    , m_radius(std::isfinite(radius) ? std::max(radius, 0.0) : 0.0)
    , m_tint(tint)
    , m_content(new QVBoxLayout(this)) {
    const int p = points(padding);
    m_content->setContentsMargins(p, p, p, p);
    m_content->setSpacing(pixels(ZorvaSpace::sm));
    // Leading, but not top-aligned: a layout aligned to the top takes the height of its size
    // hint, which its wrapped texts need more than at the narrower width they are given, and
    // squeezes them.
    m_content->setAlignment(Qt::AlignLeft);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void ZorvaCard::addContent(QWidget *widget) {
    m_content->addWidget(widget);
}

const DynamicColor &ZorvaCard::fill() const {
    return m_tint ? *m_tint : ZorvaColor::surface;
}

void ZorvaCard::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    paintContinuousRect(painter, QRectF(rect()), m_radius, fill().resolve(scheme),
                        ZorvaColor::stroke.resolve(scheme));
}

} // namespace zorva::design
