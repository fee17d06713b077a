/*
 * Builds and refreshes the view of one contender, either as a full card or as an item of the
 * compare list. The constructor lays out the child widgets once for the chosen form; set() then
 * passes each new lane state down to the header, metrics, body and actions, while tick() refreshes
 * the measurements alone. The card keeps no copy of the lane, just its entry ID, the winner mark
 * and the fold and stale flags. Clicks leave through the hooks with that entry ID, so set() has to
 * run before a click can name its lane.
 */
#include "ZorvaUI/Arena/ArenaLaneCard.hpp"

#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Arena/ArenaLaneBody.hpp"
#include "ZorvaUI/Arena/ArenaLaneHeader.hpp"
#include "ZorvaUI/Arena/ArenaLaneMetrics.hpp"
#include "ZorvaUI/Arena/ArenaSessionContent.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zorva::ui {

namespace {
namespace arenaLaneCard {

// Greatest height of the answer's frame in the compare list while a long answer is folded.
constexpr int collapsedHeight = 240;

// Adding content to the layout makes the frame its parent, so content may be created without one
// and is deleted together with the frame.
QWidget *padded(QWidget *content, int sides, int top, int bottom, QWidget *parent) {
    auto *frame = new QWidget(parent);
    auto *column = new QVBoxLayout(frame);
    column->setContentsMargins(sides, top, sides, bottom);
    column->addWidget(content);
    return frame;
}

// The scroll area takes ownership of content. Being resizable, content follows the viewport's
// width, so text can wrap instead of running off to the side, where no scroll bar would reach it.
QScrollArea *verticalScroll(QWidget *content, QWidget *parent) {
    auto *scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    scroll->setWidget(content);
    return scroll;
}

} // namespace arenaLaneCard
} // namespace

ArenaLaneActions::ArenaLaneActions(ArenaLaneHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_hooks(std::move(hooks)) {
    m_flow = new design::FlowLayout(8, this);
}

// Rebuilds the row only when its content differs from what is shown, so repeated calls while an
// answer streams leave the buttons, and any keyboard focus on them, in place.
void ArenaLaneActions::set(const ArenaLane &lane, const std::string &label, bool blindHidden) {
    // Stored ahead of the early return because the click handlers read it when clicked: if another
    // entry yields equal buttons, the kept ones must act on the new entry.
    m_entryID = lane.entry.id;
    auto buttons = ArenaLaneActionsContent::make(lane, label, blindHidden).buttons;
    if (buttons == m_shown) {
        return;
    }
    // takeAt() hands over the layout item, which does not own its widget, so both are deleted.
    while (auto *item = m_flow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto &shown : buttons) {
        auto *button = new design::ZorvaButton(QString::fromStdString(shown.title),
                                               design::ZorvaSecondaryButtonStyle{true}, this);
        setSymbolIcon(*button, QString::fromStdString(shown.symbol));
        button->setObjectName(QString::fromStdString(shown.objectName));
        button->setAccessibleName(QString::fromStdString(shown.accessibleName));
        if (!shown.hint.empty()) {
            design::ZorvaAccessible::setHint(button, QString::fromStdString(shown.hint));
        }
        if (shown.selected) {
            button->setCheckable(true);
            button->setChecked(true);
        }
        button->setEnabled(shown.enabled);
        // Copied out because `shown` refers into a local vector that is gone by the time of a
        // click.
        const auto action = shown.action;
        connect(button, &QAbstractButton::clicked, this,
                [this, action] { m_hooks.act(m_entryID, action); });
        m_flow->addWidget(button);
    }
    m_shown = std::move(buttons);
}

// Header, body and actions are made without a parent and get one when a layout takes them. The
// compare form leaves m_metrics null and the card form leaves m_bodyFrame and m_fold null, so
// later code checks the form or the pointer first. accessibilitySize matters in the card form
// alone.
ArenaLaneCard::ArenaLaneCard(Form form, double fontSize, bool accessibilitySize,
                             ArenaLaneHooks hooks, QWidget *parent)
    : QWidget(parent)
    , m_form(form) {
    const int padding = design::pixels(design::ZorvaSpace::lg);
    const int small = design::pixels(design::ZorvaSpace::sm);
    m_header = new ArenaLaneHeader;
    // Copied before hooks is moved into the actions below; after that move its functions can no
    // longer be relied on.
    auto retry = hooks.retry;
    m_body = new ArenaLaneBody(
        form == Form::card, fontSize,
        [this, retry] {
            if (retry) {
                // The ID is read at click time from the property that set() stores, so one handler
                // serves whichever lane the card shows.
                retry(property("entryID").toString().toStdString());
            }
        },
        hooks.openModels);
    m_actions = new ArenaLaneActions(std::move(hooks));
    auto *column = new QVBoxLayout(this);
    if (form == Form::card) {
        column->setContentsMargins(design::margins(design::ZorvaSpace::xxs));
        column->setSpacing(0);
        auto *headerBlock = new QWidget;
        auto *headerColumn = new QVBoxLayout(headerBlock);
        headerColumn->setContentsMargins(padding, padding, padding, padding);
        headerColumn->setSpacing(design::pixels(design::ZorvaSpace::md));
        headerColumn->addWidget(m_header);
        m_metrics = new ArenaLaneMetrics;
        headerColumn->addWidget(m_metrics);
        auto *answer = arenaLaneCard::padded(m_body, padding, padding, padding, nullptr);
        if (accessibilitySize) {
            // Large type: the header and measurements scroll away with the answer.
            auto *all = new QWidget;
            auto *stack = new QVBoxLayout(all);
            stack->setContentsMargins(0, 0, 0, 0);
            stack->setSpacing(0);
            stack->addWidget(headerBlock);
            stack->addWidget(new LabDivider);
            stack->addWidget(answer);
            column->addWidget(arenaLaneCard::verticalScroll(all, this), 1);
        } else {
            column->addWidget(headerBlock);
            column->addWidget(new LabDivider(this));
            // Stretch 1 gives the spare height to the answer, which keeps the actions at the
            // card's bottom edge.
            column->addWidget(arenaLaneCard::verticalScroll(answer, this), 1);
        }
        column->addWidget(new LabDivider(this));
        column->addWidget(arenaLaneCard::padded(m_actions, padding, small, small, this));
    } else {
        column->setContentsMargins(padding, padding, padding, padding);
        column->setSpacing(design::pixels(design::ZorvaSpace::md));
        column->addWidget(m_header);
        // set() folds a long answer by capping the height of this frame, not of the body itself.
        // Top alignment keeps a short body at the upper edge instead of stretching it.
        m_bodyFrame = new QWidget(this);
        auto *frame = new QVBoxLayout(m_bodyFrame);
        frame->setContentsMargins(0, 0, 0, 0);
        frame->addWidget(m_body, 0, Qt::AlignTop);
        column->addWidget(m_bodyFrame);
        auto *fold = new design::TextButton(
            QString(),
            design::ZorvaFont::withWeight(design::ZorvaFont::footnote(), QFont::DemiBold),
            design::ZorvaColor::violet, this);
        fold->setMinimumHeight(44);
        // A click alone folds nothing: the card changes when set() is next called with another
        // `expanded`.
        connect(fold, &QAbstractButton::clicked, this, [this] {
            if (m_onFold) {
                m_onFold();
            }
        });
        m_fold = fold;
        column->addWidget(fold, 0, Qt::AlignLeft);
        column->addWidget(m_actions);
    }
}

// Header, metrics and actions follow the lane on each call; the body does so only with
// Answer::render. After Answer::keep the body holds its earlier content, notes and failure card
// included, and isAnswerStale() stays true until a rendering call.
void ArenaLaneCard::set(const ArenaLane &lane, const ArenaLaneShown &shown, bool expanded,
                        Answer answer) {
    setProperty("entryID", QString::fromStdString(lane.entry.id));
    m_header->set(lane, shown.label, shown.hidden, shown.vendor, shown.isFirstToFinish);
    if (m_metrics != nullptr) {
        m_metrics->set(lane, shown.hidden, shown.now);
    }
    m_stale = answer == Answer::keep;
    if (!m_stale) {
        m_body->set(lane, shown.hidden);
    }
    m_actions->set(lane, shown.label, shown.hidden);
    if (m_form == Form::compare) {
        // Length is judged on the lane's current text even when the body kept an older one. A
        // short answer is neither collapsed nor given a toggle, whatever `expanded` says.
        const auto &text = lane.isActive ? lane.liveText : lane.entry.text;
        const bool isLong = ArenaSessionContent::isLongAnswer(text);
        m_collapsed = isLong && !expanded;
        m_bodyFrame->setMaximumHeight(m_collapsed ? arenaLaneCard::collapsedHeight
                                                  : QWIDGETSIZE_MAX);
        m_fold->setVisible(isLong);
        m_fold->setText(m_collapsed ? QStringLiteral("Show the full answer")
                                    : QStringLiteral("Show less"));
        if (isLong) {
            design::ZorvaAccessible::setValue(m_fold,
                                              m_collapsed ? QString() : QStringLiteral("expanded"));
        }
    }
    // The winner mark affects only the painting here, so a repaint is requested just when it
    // flips.
    if (m_winner != lane.entry.isWinner) {
        m_winner = lane.entry.isWinner;
        update();
    }
}

// Leaves header, body and actions untouched, which suits a repeating timer. Does nothing in the
// compare form, which has no metrics.
void ArenaLaneCard::tick(const ArenaLane &lane, bool hidden, core::Date now) {
    if (m_metrics != nullptr) {
        m_metrics->set(lane, hidden, now);
    }
}

bool ArenaLaneCard::ticks() const {
    return m_metrics != nullptr && m_metrics->ticks();
}

void ArenaLaneCard::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    const double width = m_winner ? 2 : 1;
    // A pen is centred on its path, so the path is inset by half the pen width to keep the whole
    // stroke inside the widget. For a winner of 300 by 200 the path runs from 1 to 299 and 1 to
    // 199, and the stroke of 2 reaches exactly to the edges.
    const QRectF bounds = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath path;
    path.addRoundedRect(bounds, design::ZorvaRadius::lg, design::ZorvaRadius::lg);
    painter.fillPath(path, design::ZorvaColor::surface.resolve(scheme));
    // The winner's outline is the same in both forms; without it the card form gets a thin stroke
    // and the compare form just its fill.
    if (m_winner) {
        painter.setPen(QPen(design::ZorvaColor::violet.resolve(scheme), 2));
        painter.drawPath(path);
    } else if (m_form == Form::card) {
        painter.setPen(QPen(design::ZorvaColor::stroke.resolve(scheme), 1));
        painter.drawPath(path);
    }
}

} // namespace zorva::ui
