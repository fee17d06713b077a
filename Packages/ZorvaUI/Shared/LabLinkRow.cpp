/*
 * Wraps a LabActionRow in a button without a face of its own: the child draws the content, while
 * the button takes the clicks, the focus and the accessible name, and paints only the focus ring.
 */
#include "ZorvaUI/Shared/LabLinkRow.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/LabActionRow.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace zorva::ui {
namespace {

// LabActionRow's icon column.
constexpr double linkIconColumn = 28;

} // namespace

int LabLinkRow::dividerIndent() {
    return design::pixels(design::ZorvaSpace::lg + linkIconColumn + design::ZorvaSpace::md);
}

LabLinkRow::LabLinkRow(const QString &title, std::optional<QString> detail, const QString &symbol,
                       QWidget *parent)
    : QAbstractButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    // Read before the detail is moved into the label below.
    if (detail) {
        setAccessibleDescription(*detail);
    }
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(design::margins(design::ZorvaSpace::lg, design::ZorvaSpace::sm));
    auto *label =
        new LabActionRow(title, std::move(detail), symbol, design::ZorvaColor::violet, true, this);
    // Lets the mouse pass through the label, so that the button itself is what gets pressed.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(label);
}

void LabLinkRow::paintEvent(QPaintEvent * /*event*/) {
    // Without a ring there is nothing to paint, but QAbstractButton leaves this method pure
    // virtual, so it must exist.
    if (!design::FocusRing::shows(*this)) {
        return;
    }
    QPainter painter(this);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), design::ZorvaRadius::sm, design::ZorvaRadius::sm);
    design::FocusRing::paint(painter, *this, shape);
}

void LabLinkRow::focusInEvent(QFocusEvent *event) {
    // The reason for the focus is known only from this event; FocusRing is told of it here, and
    // paintEvent() asks it later whether to show the ring.
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::ui
