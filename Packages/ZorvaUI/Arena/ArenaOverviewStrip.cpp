/*
 * Shows the lanes as a horizontal row of clickable chips and reports the id of the clicked lane
 * through m_onSelect. ArenaOverviewStrip owns the row: refresh() matches the number of chips to
 * the controller's lanes, and refreshLane() gathers the name and chip content and hands them to
 * ArenaChip::set(). Chips belong to positions and are reused, so a chip may stand for another lane
 * after a refresh. setMarks() stores which lane is selected and which finished first, and these
 * marks flow into each chip's content. ArenaChip paints its own background, mixing two looks by
 * m_blend, while child widgets show the rest.
 */
#include "ZorvaUI/Arena/ArenaOverviewStrip.hpp"

#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaLaneContent.hpp"
#include "ZorvaUI/Arena/ArenaLaneTile.hpp"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace zorva::ui {

// One contender's chip: its mark, name and status line on a rounded fill.
class ArenaChip final : public QAbstractButton {
public:
    explicit ArenaChip(QWidget *parent)
        : QAbstractButton(parent) {
        setCheckable(true);
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
        design::ZorvaAccessible::setHint(this, QStringLiteral("Shows this answer"));
        setMinimumHeight(52);
        // The width is capped, so the name and the summary are each limited to one line below.
        setMaximumWidth(220);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(
            design::pixels(design::ZorvaSpace::sm), design::pixels(design::ZorvaSpace::xs),
            design::pixels(design::ZorvaSpace::md), design::pixels(design::ZorvaSpace::xs));
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        m_tile = new ArenaLaneTile(28, this);
        row->addWidget(m_tile, 0, Qt::AlignVCenter);
        auto *column = new QVBoxLayout;
        column->setSpacing(design::pixels(design::ZorvaSpace::xxs));
        auto *first = new QHBoxLayout;
        first->setSpacing(design::pixels(design::ZorvaSpace::xs));
        m_name = new design::ZorvaText(QString(), design::ZorvaFont::captionEmphasis(),
                                       design::ZorvaColor::textPrimary, this);
        m_name->setMaxLines(1);
        first->addWidget(m_name);
        m_heart = new QLabel(this);
        first->addWidget(m_heart);
        // The stretch takes the spare width, keeping the heart right next to the name instead of
        // at the chip's far edge.
        first->addStretch();
        column->addLayout(first);
        auto *second = new QHBoxLayout;
        second->setSpacing(design::pixels(design::ZorvaSpace::xs));
        m_activity = new design::OrbitActivity(12, this);
        second->addWidget(m_activity);
        m_symbol = new QLabel(this);
        second->addWidget(m_symbol);
        m_summary = new design::ZorvaText(QString(), design::ZorvaFont::micro(),
                                          design::ZorvaColor::textSecondary, this);
        m_summary->setMaxLines(1);
        second->addWidget(m_summary, 1);
        column->addLayout(second);
        row->addLayout(column, 1);
    }

    // Rewrites everything the chip shows from one lane, so a reused chip keeps nothing of the lane
    // it showed before. The caller provides the name and content already worked out for the
    // current hidden state.
    void set(const ArenaLane &lane, const ArenaLaneName &name, bool hidden,
             const ArenaChipContent &content) {
        m_tile->set(lane, hidden, name.vendor);
        setObjectName(QString::fromStdString(content.objectName));
        const auto label = QString::fromStdString(content.label);
        m_name->setText(label);
        setAccessibleName(label);
        design::ZorvaAccessible::setValue(this, QString::fromStdString(content.accessibleValue));
        m_summary->setText(QString::fromStdString(content.summaryLine));
        // The activity and the status symbol share one place on the second line: an active lane
        // shows the first, any other lane the second.
        m_activity->setVisible(lane.isActive);
        m_symbol->setVisible(!lane.isActive);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        const double ratio = devicePixelRatioF();
        // The colour scheme and pixel ratio are fixed into the pixmap here, so set() has to run
        // again for a change in either to reach the symbol. The background differs, as
        // paintEvent() resolves its colours on each paint.
        m_symbol->setPixmap(
            design::ZorvaSymbols::pixmap(QString::fromStdString(lane.statusSymbol()), 10,
                                         lane.statusColor().resolve(scheme), ratio));
        m_heart->setVisible(lane.entry.isWinner);
        // The heart is drawn only for a winner; for other lanes the label is hidden, so an older
        // pixmap left in it does not show.
        if (lane.entry.isWinner) {
            m_heart->setPixmap(
                design::ZorvaSymbols::pixmap(QStringLiteral("heart.fill"), 10,
                                             design::ZorvaColor::violet.resolve(scheme), ratio));
        }
        setSelected(content.selected);
    }

    void setSelected(bool selected) {
        if (isChecked() == selected) {
            return;
        }
        setChecked(selected);
        const double target = selected ? 1 : 0;
        // Inside a motion transaction the blend runs from its present value to the target with
        // that transaction's preset; outside one it takes the target at once.
        if (const auto preset = design::ZorvaMotion::currentTransaction()) {
            auto *animation = new design::MotionAnimation(*preset, this);
            animation->setStartValue(m_blend);
            animation->setEndValue(target);
            // The chip is the animation's parent and the connection's context, so deleting the
            // chip midway ends both and the callback cannot reach a chip that is gone.
            connect(animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
                m_blend = v.toDouble();
                update();
            });
            // The animation deletes itself when it stops, so finished ones do not pile up as
            // children of the chip.
            animation->start(QAbstractAnimation::DeleteWhenStopped);
        } else {
            m_blend = target;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        // Linear mix per channel: 0 gives a, 1 gives b. With a red of 0.2 in a, 0.6 in b and
        // m_blend at 0.5, the result is 0.2 + 0.4 * 0.5 = 0.4.
        const auto mix = [this](QColor a, QColor b) {
            return QColor::fromRgbF(
                static_cast<float>(a.redF() + (b.redF() - a.redF()) * m_blend),
                static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * m_blend),
                static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * m_blend));
        };
        // A pen one unit wide is centred on its path, so insetting by half a unit keeps the whole
        // outline within the widget instead of having its outer half clipped.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(bounds, design::ZorvaRadius::md, design::ZorvaRadius::md);
        painter.fillPath(path, mix(design::ZorvaColor::surface.resolve(scheme),
                                   design::ZorvaColor::accentSoft.resolve(scheme)));
        painter.setPen(QPen(mix(design::ZorvaColor::stroke.resolve(scheme),
                                design::ZorvaColor::violet.resolve(scheme)),
                            1));
        painter.drawPath(path);
        // Focus is drawn last, over the normal outline, so it shows on selected and unselected
        // chips alike.
        if (hasFocus()) {
            painter.setPen(QPen(design::ZorvaColor::violet.resolve(scheme), 2));
            painter.drawPath(path);
        }
    }

private:
    ArenaLaneTile *m_tile;
    design::ZorvaText *m_name;
    QLabel *m_heart;
    design::OrbitActivity *m_activity;
    QLabel *m_symbol;
    design::ZorvaText *m_summary;
    // Position between the unselected look at 0 and the selected look at 1; values between occur
    // while an animation runs.
    double m_blend = 0;
};

// The controller and library are held by reference and read on each refresh and click, so both
// must outlive the strip. refresh() comes last because it needs the row and its layout.
ArenaOverviewStrip::ArenaOverviewStrip(ArenaController &controller, const ModelLibrary &library,
                                       OnSelect onSelect, QWidget *parent)
    : QScrollArea(parent)
    , m_controller(controller)
    , m_library(library)
    , m_onSelect(std::move(onSelect)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The row grows with the viewport when there is room, and the stretch added below takes the
    // extra width so that the chips stay on the left.
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    m_row = new QWidget;
    m_row->setAutoFillBackground(false);
    auto *row = new QHBoxLayout(m_row);
    const int side = design::pixels(design::ZorvaSpace::lg);
    row->setContentsMargins(side, design::pixels(design::ZorvaSpace::sm), side,
                            design::pixels(design::ZorvaSpace::sm));
    row->setSpacing(design::pixels(design::ZorvaSpace::sm));
    row->addStretch();
    setWidget(m_row);
    refresh();
}

ArenaOverviewStrip::~ArenaOverviewStrip() = default;

QWidget *ArenaOverviewStrip::chip(std::size_t position) const {
    return position < m_chips.size() ? m_chips[position] : nullptr;
}

// Stores both marks and refills each chip, since a changed mark concerns the lane that loses it as
// well as the one that gains it. Equal marks return early. The number of chips and the height of
// the strip are left as they are.
void ArenaOverviewStrip::setMarks(std::optional<std::string> selected,
                                  std::optional<std::string> firstToFinish) {
    if (selected == m_selected && firstToFinish == m_first) {
        return;
    }
    m_selected = std::move(selected);
    m_first = std::move(firstToFinish);
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        refreshLane(i);
    }
}

void ArenaOverviewStrip::refresh() {
    const auto &lanes = m_controller.state().lanes;
    // The cast relies on the constructor having given m_row a QHBoxLayout; another layout type
    // there would make it invalid.
    auto *row = static_cast<QHBoxLayout *>(m_row->layout());
    while (m_chips.size() > lanes.size()) {
        delete m_chips.back();
        m_chips.pop_back();
    }
    while (m_chips.size() < lanes.size()) {
        auto *chip = new ArenaChip(m_row);
        const std::size_t position = m_chips.size();
        // The lambda captures the position and looks up the id at click time, because a reused
        // chip may stand for another lane by then. If three lanes have become two and refresh()
        // has not run yet, a click on position 2 does nothing.
        connect(chip, &QAbstractButton::clicked, this, [this, position] {
            const auto &current = m_controller.state().lanes;
            if (position < current.size()) {
                m_onSelect(current[position].entry.id);
            }
        });
        // Inserting at the chip's own position keeps it ahead of the trailing stretch and in lane
        // order.
        row->insertWidget(static_cast<int>(position), chip);
        // At once: added to a shown row, a chip would stay hidden until a queued show, and the
        // height taken below would leave it out.
        chip->show();
        m_chips.push_back(chip);
    }
    for (std::size_t i = 0; i < m_chips.size(); ++i) {
        refreshLane(i);
    }
    // Done after the chips are filled, so the fixed height follows their current content; the
    // strip does not scroll vertically to reach anything taller.
    m_row->adjustSize();
    setFixedHeight(m_row->sizeHint().height());
}

void ArenaOverviewStrip::refreshLane(std::size_t position) {
    const auto &lanes = m_controller.state().lanes;
    // Lanes and chips can differ in number until refresh() has run, so the position is checked
    // against both.
    if (position >= lanes.size() || position >= m_chips.size()) {
        return;
    }
    const auto &lane = lanes[position];
    const bool hidden = m_controller.isBlindHidden();
    const auto name = ArenaLaneName::of(m_library, lane, hidden);
    // The total number of lanes goes along with the marks, as the content is made for one chip
    // among that many.
    m_chips[position]->set(
        lane, name, hidden,
        ArenaChipContent::make(lane, name.label, m_selected, m_first, lanes.size()));
}

} // namespace zorva::ui
