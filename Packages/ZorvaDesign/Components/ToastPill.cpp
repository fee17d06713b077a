/*
 * Builds and paints the capsule with its symbol and text, and the shadow as a widget of its own.
 * The host fills the pill through showToast(), asks sizeFor() for its size and fades pill and
 * shadow with the same opacity. Neither a click nor dismiss() hides anything here: both only emit
 * dismissed(), and the host answers by clearing the toast.
 */
#include "ZorvaDesign/Components/ToastPill.hpp"

#include "ZorvaDesign/Components/ToastHost.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaShadow.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

#include <algorithm>

namespace zorva::design {
namespace {

constexpr int pillSidePadding = pixels(ZorvaSpace::lg);
constexpr int verticalPadding = pixels(ZorvaSpace::md);
constexpr int spacing = pixels(ZorvaSpace::sm);

DynamicColor colorOf(Toast::Kind kind) {
    switch (kind) {
    case Toast::Kind::info:
        return ZorvaColor::cyan;
    case Toast::Kind::success:
        return ZorvaColor::success;
    case Toast::Kind::error:
        return ZorvaColor::danger;
    }
    return ZorvaColor::cyan;
}

double symbolSide() {
    return ZorvaFont::pointSize(ZorvaFont::TextStyle::subheadline) * 1.4;
}

} // namespace

ToastPill::ToastPill(QWidget *parent)
    : QWidget(parent)
    , m_symbol(new SymbolImage(ToastHost::symbol(Toast::Kind::info), symbolSide(), ZorvaColor::cyan,
                               this))
    , m_text(new ZorvaText(QString(),
                           ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::Medium),
                           ZorvaColor::textPrimary, this)) {
    setObjectName(QStringLiteral("toast-pill"));
    m_text->setMaxLines(3);
    // The pill itself carries the text as its accessible name, so exposing the label too would
    // have it read twice.
    ZorvaAccessible::mark(m_text, ZorvaAccessible::Kind::hidden);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(pillSidePadding, verticalPadding, pillSidePadding, verticalPadding);
    row->setSpacing(spacing);
    row->addWidget(m_symbol, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 1, Qt::AlignVCenter);
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::notification);
    setCursor(Qt::PointingHandCursor);
}

void ToastPill::showToast(const Toast &toast) {
    m_kind = toast.kind;
    m_symbol->setSymbol(ToastHost::symbol(toast.kind));
    m_symbol->setColor(colorOf(toast.kind));
    m_text->setText(toast.text);
    setAccessibleName(toast.text);
    ZorvaAccessible::setHint(this, ToastHost::hint(toast.kind));
    update();
}

// The painter's opacity in paintEvent() covers only the capsule; the symbol and the text are
// widgets that paint themselves and have to be told separately.
void ToastPill::setPaintOpacity(double opacity) {
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    m_symbol->setColorOpacity(m_opacity);
    m_text->setOpacity(m_opacity);
    update();
}

// The text gets what the paddings and symbol leave, but no more than it wants. If those take 60 of
// 300 available, a text 400 wide is wrapped at 240 and one 100 wide keeps its 100, for a pill 160
// wide. With less room than they take, the text width is 0 and the pill is wider than asked.
QSize ToastPill::sizeFor(int available) const {
    const int symbol = m_symbol->sizeHint().width();
    const int chrome = 2 * pillSidePadding + symbol + spacing;
    const int textWidth =
        std::clamp(m_text->sizeHint().width(), 0, std::max(0, available - chrome));
    const int textHeight = m_text->heightForWidth(textWidth);
    return {textWidth + chrome,
            std::max(textHeight, m_symbol->sizeHint().height()) + 2 * verticalPadding};
}

void ToastPill::dismiss() {
    Q_EMIT dismissed();
}

void ToastPill::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    const QRectF bounds(rect());
    // A radius of half the height makes the ends full half circles at any number of lines.
    paintContinuousRect(painter, bounds, bounds.height() / 2,
                        ZorvaColor::surfaceRaised.resolve(scheme),
                        ZorvaColor::strokeStrong.resolve(scheme));
}

void ToastPill::mousePressEvent(QMouseEvent *event) {
    // Accepting the press keeps it from passing on to the content below and brings the matching
    // release to the pill.
    event->accept();
}

void ToastPill::mouseReleaseEvent(QMouseEvent *event) {
    // Dragging off the pill before letting go cancels the click.
    if (rect().contains(event->position().toPoint())) {
        dismiss();
    }
    event->accept();
}

ToastShadow::ToastShadow(QWidget *parent)
    : QWidget(parent) {
    // The shadow's widget reaches beyond the pill on each side, and clicks there belong to the
    // content.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::hidden);
}

void ToastShadow::setPaintOpacity(double opacity) {
    m_opacity = std::clamp(opacity, 0.0, 1.0);
    update();
}

void ToastShadow::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    // Takes off the margin the host added around the pill, so this is the pill's own outline: a
    // 260 by 100 widget holds a 200 by 40 pill. The margin is there because a widget can't paint
    // outside its bounds.
    const QRectF pill = QRectF(rect()).adjusted(margin, margin, -margin, -margin);
    zorvaShadow(painter, pill, pill.height() / 2, ZorvaShadow::mid());
}

} // namespace zorva::design
