/*
 * Measures and paints a capsule button by hand, with no child widgets. sizeHint and paintEvent add
 * up the same parts in the same order: inset, symbol, title, count, inset; a change to one must be
 * made in the other or the title is elided or misplaced. The checked state holds the selection and
 * decides colours and title weight. A click leaves that state alone and runs the stored action,
 * after which the owner may call setSelected.
 */
#include "ZorvaUI/Models/Support/ModelsChip.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

constexpr double inset = design::ZorvaSpace::md;
constexpr double chipHeight = 44;
constexpr double chipSpacing = design::ZorvaSpace::xs;
constexpr double countOpacity = 0.8;

// Shared by sizeHint and paintEvent, so the count is measured in the font it is drawn in.
QFont countFont() {
    return ZorvaFont::make(
        {ZorvaFont::TextStyle::caption2, ZorvaFont::Design::standard, QFont::Medium, true});
}

} // namespace

ModelsChip::ModelsChip(const QString &title, std::optional<QString> symbol,
                       std::optional<int> count, bool isSelected, std::function<void()> action,
                       QWidget *parent)
    : QAbstractButton(parent)
    , m_symbol(std::move(symbol))
    , m_count(count)
    , m_action(std::move(action)) {
    setText(title);
    // Must come before setChecked, which does nothing on a button that is not checkable.
    setCheckable(true);
    setChecked(isSelected);
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(title);
    setAccessibleDescription(countValue(m_count));
    connect(this, &QAbstractButton::clicked, this, [this] {
        // Calling an empty std::function throws, so a chip without an action ignores the click.
        if (m_action) {
            m_action();
        }
    });
}

QString ModelsChip::countValue(std::optional<int> count) {
    if (!count) {
        // No count gives an empty description, whereas a count of zero reads "0 models".
        return {};
    }
    if (*count == 1) {
        return QStringLiteral("1 model");
    }
    return QString::number(*count) + QStringLiteral(" models");
}

void ModelsChip::setSelected(bool selected) {
    setChecked(selected);
    // The selected title is set in a heavier weight and so needs another width; the parent layout
    // has to ask again.
    updateGeometry();
    update();
}

void ModelsChip::setCount(std::optional<int> count) {
    m_count = count;
    setAccessibleDescription(countValue(m_count));
    updateGeometry();
    update();
}

QFont ModelsChip::titleFont() const {
    return ZorvaFont::withWeight(ZorvaFont::subheadline(),
                                 isChecked() ? QFont::DemiBold : QFont::Normal);
}

QSize ModelsChip::sizeHint() const {
    const QFontMetricsF metrics(titleFont());
    double width = 2 * inset + metrics.horizontalAdvance(text());
    if (m_symbol) {
        // The symbol is a square of 0.8 of the title's line height: a line of 20 gives a side of
        // 16, plus the gap after it.
        width += std::round(metrics.height() * 0.8) + chipSpacing;
    }
    if (m_count) {
        width +=
            chipSpacing + QFontMetricsF(countFont()).horizontalAdvance(QString::number(*m_count));
    }
    // Rounded up, since cutting off a fraction of a pixel could make paintEvent elide a title that
    // should fit.
    return {static_cast<int>(std::ceil(width)),
            static_cast<int>(std::max(chipHeight, std::ceil(metrics.height())))};
}

void ModelsChip::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const design::ColorScheme scheme = design::ZorvaAppearance::of(this).colorScheme();
    const bool selected = isChecked();
    // The outline is one unit wide and centred on its path, so moving the path in by half a unit
    // keeps the stroke inside the widget.
    const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = bounds.height() / 2;
    painter.setPen(selected ? Qt::NoPen : QPen(ZorvaColor::stroke.resolve(scheme), 1));
    painter.setBrush(selected ? ZorvaColor::accentFill.resolve(scheme)
                              : ZorvaColor::surfaceRaised.resolve(scheme));
    painter.drawRoundedRect(bounds, radius, radius);

    const QColor ink =
        selected ? ZorvaColor::onAccent.resolve(scheme) : ZorvaColor::textPrimary.resolve(scheme);
    const QFont font = titleFont();
    const QFontMetricsF metrics(font);
    double x = inset;
    const double middle = height() / 2.0;
    if (m_symbol) {
        const double side = std::round(metrics.height() * 0.8);
        design::ZorvaSymbols::paint(painter, QRectF(x, middle - side / 2, side, side), *m_symbol,
                                    ink);
        x += side + chipSpacing;
    }
    const double countWidth =
        m_count
            ? chipSpacing + QFontMetricsF(countFont()).horizontalAdvance(QString::number(*m_count))
            : 0.0;
    // x already holds the left inset and the symbol, so only the right inset and the count are
    // still taken off. In a chip too narrow for both, the title gets zero width, not a negative
    // one.
    const double titleWidth = std::max(0.0, width() - inset - x - countWidth);
    painter.setFont(font);
    painter.setPen(ink);
    const QString title = metrics.elidedText(text(), Qt::ElideRight, titleWidth);
    // drawText takes the baseline. With ascent 15, descent 5 and middle 22 it lies at 27, and the
    // text spans 12 to 32, centred on 22.
    painter.drawText(QPointF(x, middle + (metrics.ascent() - metrics.descent()) / 2), title);
    // Moves on by the width of the title as drawn, elided or not, so the count follows it
    // directly.
    x += std::min(titleWidth, metrics.horizontalAdvance(title));
    if (m_count) {
        const QFont small = countFont();
        const QFontMetricsF countMetrics(small);
        QColor faded = ink;
        faded.setAlphaF(static_cast<float>(countOpacity));
        painter.setFont(small);
        painter.setPen(faded);
        painter.drawText(
            QPointF(x + chipSpacing, middle + (countMetrics.ascent() - countMetrics.descent()) / 2),
            QString::number(*m_count));
    }
    design::FocusRing::paint(painter, *this, design::FocusRing::shape(QRectF(rect()), radius));
}

void ModelsChip::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

} // namespace zorva::ui
