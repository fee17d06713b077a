/*
 * Turns a run's state and the profile's budgets into four usage tiles and a time row, and keeps
 * both current. The static functions tiles and timeText work out the figures; the widget part only
 * shows them. Each change signal of the session runs refresh, which rewrites the tiles, then calls
 * tick for the time text and followClock for the timer. Between signals the timer calls tick
 * alone. The timer runs only while the widget is visible and the run has no outcome, so every
 * event that can alter either condition has to end in followClock.
 */
#include "ZorvaUI/Agents/AgentBudgetMeter.hpp"

#include "ZorvaAgents/AgentModel/AgentBudgets.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/Agents/AgentViewParts.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <limits>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;
using MeterContent = AgentMeterTile::Content;
using MeterBasis = core::CostEstimate::Basis;

constexpr int meterTickMs = 1000;

// Plain digits without grouping, such as "3 of 20"; the token tile formats its counts by locale
// instead.
QString meterOf(std::int64_t used, std::int64_t limit) {
    return QString::number(used) + QStringLiteral(" of ") + QString::number(limit);
}

// Returns early at the first thing that is missing: a total, then a limit. Only a known total with
// a set limit gets a fraction, and so a share of the budget to show.
MeterContent meterTokens(const AgentRunSessionState &state, const agents::AgentBudgets &budgets,
                         const std::string &locale) {
    MeterContent tile{QStringLiteral("Tokens"), QStringLiteral("number"), {}, {}, {}};
    const std::optional<std::int64_t> total = state.usage.totalTokens();
    if (!total) {
        // A missing total has two meanings. Before any usage report the value stays empty; after a
        // report without a total it reads "Unknown".
        tile.value = state.hasUsageReport ? std::optional(QStringLiteral("Unknown")) : std::nullopt;
        tile.detail = state.hasUsageReport ? QStringLiteral("Not reported by this model")
                                           : QStringLiteral("No turn finished yet");
        return tile;
    }
    tile.value = formattedInteger(*total, locale);
    if (!budgets.maxTotalTokens) {
        tile.detail = QStringLiteral("No limit set");
        return tile;
    }
    const std::int64_t limit = *budgets.maxTotalTokens;
    tile.detail = QStringLiteral("of ") + formattedInteger(limit, locale);
    // The share is not capped here: 250,000 of 200,000 gives 1.25. Raising the divisor to at least
    // 1 avoids dividing by a limit of zero.
    tile.fraction =
        static_cast<double>(*total) / static_cast<double>(std::max<std::int64_t>(limit, 1));
    return tile;
}

// The basis is tested before the amount, because an unavailable or on-device cost has its own
// wording whatever the amount holds. As with tokens, a fraction needs both an amount and a limit.
MeterContent meterCost(const AgentRunSessionState &state, const agents::AgentBudgets &budgets) {
    MeterContent tile{QStringLiteral("Cost"), QStringLiteral("dollarsign.circle"), {}, {}, {}};
    if (!state.cost) {
        tile.detail = QStringLiteral("No turn finished yet");
        return tile;
    }
    const core::CostEstimate &cost = *state.cost;
    if (cost.basis == MeterBasis::unavailable) {
        tile.value = QStringLiteral("Unknown");
        // With a cost limit set, the missing price matters more than its cause, so the detail says
        // that the limit has no effect on this run.
        tile.detail = budgets.maxTotalCostUSD ? QStringLiteral("The cost limit cannot be enforced")
                                              : QStringLiteral("No price or usage for this model");
        return tile;
    }
    if (cost.basis == MeterBasis::onDevice) {
        tile.value = QStringLiteral("On device");
        tile.detail = QStringLiteral("No provider charge");
        return tile;
    }
    if (!cost.amountUSD) {
        tile.value = QStringLiteral("Unknown");
        return tile;
    }
    tile.value = toQString(cost.label());
    // The detail line has one use at a time: the source of the figure when there is no limit, or
    // the limit itself when there is one.
    if (!budgets.maxTotalCostUSD) {
        tile.detail = cost.basis == MeterBasis::reportedByProvider
                          ? QStringLiteral("Reported by the provider")
                          : QStringLiteral("Estimate from published prices");
        return tile;
    }
    const double limit = *budgets.maxTotalCostUSD;
    tile.detail = QStringLiteral("of ") + toQString(core::CostEstimate::format(limit));
    // For a limit of zero the tiny divisor keeps the result defined: a cost of 0 gives 0 instead
    // of NaN, and a cost of 0.01 overflows to infinity, which counts as over the limit.
    tile.fraction =
        *cost.amountUSD / (limit > 0 ? limit : std::numeric_limits<double>::denorm_min());
    return tile;
}

} // namespace

// The constructor and refresh match these entries to m_tiles by index, so the order here is the
// order on screen.
std::array<AgentMeterTile::Content, 4> AgentBudgetMeter::tiles(const AgentRunSessionState &state,
                                                               const agents::AgentBudgets &budgets,
                                                               const std::string &locale) {
    MeterContent steps{QStringLiteral("Steps"),
                       QStringLiteral("arrow.triangle.turn.up.right.diamond"),
                       meterOf(state.step, budgets.maxSteps), std::nullopt,
                       static_cast<double>(state.step) /
                           static_cast<double>(std::max<std::int64_t>(budgets.maxSteps, 1))};
    MeterContent calls{QStringLiteral("Tool calls"), QStringLiteral("wrench.and.screwdriver"),
                       meterOf(state.toolCalls, budgets.maxToolCalls), std::nullopt, std::nullopt};
    // Zero is a limit the editor allows. The tile then reads "0 of 0" and has no fraction, since a
    // share of nothing has no value.
    if (budgets.maxToolCalls >= 1) {
        calls.fraction =
            static_cast<double>(state.toolCalls) / static_cast<double>(budgets.maxToolCalls);
    }
    return {steps, calls, meterTokens(state, budgets, locale), meterCost(state, budgets)};
}

QString AgentBudgetMeter::timeText(double elapsed, const agents::AgentBudgets &budgets) {
    QString text = toQString(AgentFormat::clock(elapsed));
    if (budgets.wallClockLimit) {
        text += QStringLiteral(" of ") + toQString(AgentFormat::clock(*budgets.wallClockLimit));
    }
    return text;
}

AgentBudgetMeter::AgentBudgetMeter(AgentRunSession &session, QWidget *parent)
    : QWidget(parent)
    , m_session(&session)
    , m_clock(new QTimer(this)) {
    setObjectName(QStringLiteral("agent-budget"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *card = new design::ZorvaCard(design::ZorvaCard::defaultPadding,
                                       design::ZorvaCard::defaultRadius, std::nullopt, this);
    layout->addWidget(card);
    QVBoxLayout *column = card->content();
    column->setAlignment(Qt::Alignment());
    column->setSpacing(design::pixels(ZorvaSpace::md));
    auto *grid = new QWidget(card);
    m_grid = new QGridLayout(grid);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setHorizontalSpacing(design::pixels(ZorvaSpace::lg));
    m_grid->setVerticalSpacing(design::pixels(ZorvaSpace::md));
    const auto contents = tiles(session.state(), session.profile().budgets);
    // The tiles are only created here, as children of the grid widget; arrange gives them their
    // cells.
    for (std::size_t index = 0; index < m_tiles.size(); ++index) {
        m_tiles[index] = new AgentMeterTile(contents[index], grid);
    }
    column->addWidget(grid);
    column->addWidget(new AgentRule(card));

    m_time = new QWidget(card);
    m_time->setObjectName(QStringLiteral("agent-budget-time"));
    auto *row = new QHBoxLayout(m_time);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::xs));
    row->addWidget(
        new design::SymbolImage(QStringLiteral("clock"), 10, ZorvaColor::textTertiary, m_time), 0,
        Qt::AlignVCenter);
    row->addWidget(new design::ZorvaText(QStringLiteral("Time"), ZorvaFont::micro(),
                                         ZorvaColor::textTertiary, m_time),
                   0, Qt::AlignVCenter);
    row->addStretch(1);
    m_elapsed =
        new design::ZorvaText(QString(), ZorvaFont::metricSmall(), ZorvaColor::textPrimary, m_time);
    m_elapsed->setMaxLines(1);
    row->addWidget(m_elapsed, 0, Qt::AlignVCenter);
    // The row is one accessible element with the fixed name "Time"; tick supplies its value.
    design::ZorvaAccessible::mark(m_time, design::ZorvaAccessible::Kind::element);
    m_time->setAccessibleName(QStringLiteral("Time"));
    column->addWidget(m_time);

    m_clock->setInterval(meterTickMs);
    connect(m_clock, &QTimer::timeout, this, &AgentBudgetMeter::tick);
    connect(&session, &AgentRunSession::changed, this, &AgentBudgetMeter::refresh);
    arrange();
    // Has to come last, because refresh writes to the tiles and, through tick, to m_elapsed and
    // m_time without null checks.
    refresh();
}

AgentBudgetMeter::~AgentBudgetMeter() = default;

bool AgentBudgetMeter::ticks() const {
    return m_clock->isActive();
}

// Qt marks the widget visible before it sends this event, so isVisible() in followClock already
// gives the new answer. The same holds in reverse for hideEvent.
void AgentBudgetMeter::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    followClock();
}

void AgentBudgetMeter::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    followClock();
}

void AgentBudgetMeter::changeEvent(QEvent *event) {
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::ApplicationFontChange) {
        arrange();
    }
}

// Places the tiles in two columns, or in one at accessibility text sizes. With two columns, index
// 3 goes to row 1, column 1; with one, to row 3, column 0.
void AgentBudgetMeter::arrange() {
    const int columns = design::ZorvaFont::isAccessibilitySize() ? 1 : 2;
    // m_columns starts at 0, so the first call does not return here and the tiles get placed.
    if (columns == m_columns) {
        return;
    }
    m_columns = columns;
    for (AgentMeterTile *tile : m_tiles) {
        m_grid->removeWidget(tile);
    }
    for (int index = 0; index < static_cast<int>(m_tiles.size()); ++index) {
        m_grid->addWidget(m_tiles[static_cast<std::size_t>(index)], index / columns,
                          index % columns, Qt::AlignTop);
    }
    // Both columns are visited even in the one-column layout, to take back the stretch that column
    // 1 had before.
    for (int column = 0; column < 2; ++column) {
        m_grid->setColumnStretch(column, column < columns ? 1 : 0);
    }
}

void AgentBudgetMeter::refresh() {
    if (!m_session) {
        return;
    }
    const auto contents = tiles(m_session->state(), m_session->profile().budgets);
    for (std::size_t index = 0; index < m_tiles.size(); ++index) {
        m_tiles[index]->setContent(contents[index]);
    }
    tick();
    followClock();
}

// Compares the text first, so the label and the accessible value are touched only when the shown
// time differs.
void AgentBudgetMeter::tick() {
    if (!m_session) {
        return;
    }
    const QString text = timeText(m_session->elapsed(), m_session->profile().budgets);
    if (text != m_elapsed->text()) {
        m_elapsed->setText(text);
        design::ZorvaAccessible::setValue(m_time, text);
    }
}

void AgentBudgetMeter::followClock() {
    const bool live = m_session && !m_session->state().outcome && isVisible();
    // Starting a running QTimer begins its interval again. Without this check, change signals
    // arriving less than a second apart would keep putting off the next tick.
    if (live && !m_clock->isActive()) {
        m_clock->start();
    } else if (!live) {
        m_clock->stop();
    }
}

} // namespace zorva::ui
