/*
 * Lets the user choose one of several segments, each a checkable button, and reports the choice as
 * an index. Clicks reach setCurrent through the button group, and keyPressEvent calls it too, so
 * it is the one place that changes m_current and emits currentChanged. A segment's group id equals
 * its position in m_segments, which lets a clicked id serve directly as the index. The control
 * paints the track, while a segment paints its own raised shape, text and focus ring.
 */
#include "ZorvaDesign/Components/SegmentedControl.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace zorva::design {
namespace {

constexpr int controlHeight = 32;
constexpr int trackInset = pixels(ZorvaSpace::xxs);
constexpr double segmentPadding = ZorvaSpace::md;
constexpr double trackRadius = 9;
constexpr double segmentRadius = 7;

class Segment final : public QAbstractButton {
public:
    Segment(const QString &title, QWidget *parent)
        : QAbstractButton(parent) {
        setText(title);
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(title);
    }

    // Measures with the emphasised font that the control sets on the segment, even though an
    // unchecked one is painted in the plain caption font, so the width does not change with the
    // choice. The height is what the control's 32 leaves after the inset at top and bottom.
    [[nodiscard]] QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + 2 * segmentPadding)),
                controlHeight - 2 * trackInset};
    }

protected:
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
        const QPainterPath shape = continuousRoundedRect(QRectF(rect()), segmentRadius);
        if (isChecked()) {
            painter.fillPath(shape, ZorvaColor::surface.resolve(scheme));
        }
        // Set after the raised shape is filled, so that only the text dims, and put back to 1
        // before the focus ring is drawn. Disabled takes precedence over pressed.
        painter.setOpacity(!isEnabled() ? 0.4 : (isDown() ? 0.7 : 1.0));
        painter.setFont(isChecked() ? ZorvaFont::captionEmphasis() : ZorvaFont::caption());
        painter.setPen(
            (isChecked() ? ZorvaColor::textPrimary : ZorvaColor::textSecondary).resolve(scheme));
        painter.drawText(QRectF(rect()), Qt::AlignCenter | Qt::TextSingleLine, text());
        painter.setOpacity(1.0);
        FocusRing::paint(painter, *this, shape);
    }
    void focusInEvent(QFocusEvent *event) override {
        FocusRing::focusIn(*this, event->reason());
        QAbstractButton::focusInEvent(event);
    }
};

} // namespace

SegmentedControl::SegmentedControl(const std::vector<QString> &titles, QWidget *parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this)) {
    setAccessibleName(QStringLiteral("segmented control"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(trackInset, trackInset, trackInset, trackInset);
    row->setSpacing(0);
    for (const QString &title : titles) {
        auto *segment = new Segment(title, this);
        segment->setFont(ZorvaFont::captionEmphasis());
        // The size is read before the push, so it is the index this segment is about to take.
        m_group->addButton(segment, static_cast<int>(m_segments.size()));
        m_segments.push_back(segment);
        row->addWidget(segment);
    }
    if (!m_segments.empty()) {
        // Matches the initial m_current of 0. Coming before the connection below, it sends no
        // currentChanged.
        m_segments.front()->setChecked(true);
    }
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::setCurrent);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedControl::setCurrent(int index) {
    if (index < 0 || index >= count()) {
        return;
    }
    // The group is exclusive by default, so this unchecks the earlier segment. setChecked does not
    // raise idClicked, so the call does not come back here.
    m_segments[static_cast<std::size_t>(index)]->setChecked(true);
    if (index == m_current) {
        return;
    }
    // Stored before the signal, so that a slot calling current() gets the new index.
    m_current = index;
    update();
    Q_EMIT currentChanged(index);
}

QAbstractButton *SegmentedControl::segment(int index) const {
    return index >= 0 && index < count() ? m_segments[static_cast<std::size_t>(index)] : nullptr;
}

void SegmentedControl::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = ZorvaAppearance::of(this).colorScheme();
    painter.fillPath(continuousRoundedRect(QRectF(rect()), trackRadius),
                     ZorvaColor::surfaceSunken.resolve(scheme));
}

void SegmentedControl::keyPressEvent(QKeyEvent *event) {
    const int step = event->key() == Qt::Key_Left ? -1 : (event->key() == Qt::Key_Right ? 1 : 0);
    // An empty control must leave here: the upper bound for the clamp below would be -1, under its
    // lower bound, which std::clamp does not allow.
    if (step == 0 || count() == 0) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The choice stops at the ends and does not wrap. With three segments, Right at index 2 asks
    // for 3 and gets 2, so setCurrent emits nothing.
    const int next = std::clamp(m_current + step, 0, count() - 1);
    setCurrent(next);
    // Focus follows the choice, and the segment's focusInEvent hands the Tab reason on to
    // FocusRing.
    m_segments[static_cast<std::size_t>(next)]->setFocus(Qt::TabFocusReason);
}

} // namespace zorva::design
