/*
 * Keeps a 30-day usage total current and turns it into what the summary card shows. observe()
 * opens a scope and a stream of usage-table changes; each delivery starts a job that reads the
 * total, and the result ends in apply() or fail(), which emit changed() only when the state really
 * differs. labSummary() maps that state without altering it, handling error and card separately,
 * so a failed reread leaves the last figures on show.
 */
#include "ZorvaUI/Lab/LabIndexController.hpp"

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/GregorianCalendar.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace zorva::ui {
namespace {

constexpr std::int64_t labIndexDays = 30;

// The start of the 30 days before `now`, by the calendar in the user's time zone.
core::Date labPeriodStart(core::Date now) {
    core::GregorianCalendar calendar(core::TimeZone::current());
    if (auto start = calendar.adding(core::CalendarComponents{.days = -labIndexDays}, now)) {
        return *start;
    }
    // Reached when the calendar yields no date. Fixed 24-hour days can land an hour off the
    // calendar's answer if the clocks changed within the period.
    return now - std::chrono::hours(24 * labIndexDays);
}

} // namespace

LabSummary labSummary(const LabIndexState &state) {
    LabSummary summary;
    summary.error = state.error;
    if (!state.total) {
        summary.card = LabSummary::Loading{};
        return summary;
    }
    const auto &total = *state.total;
    if (total.requests <= 0) {
        summary.card = LabSummary::Empty{};
        return summary;
    }
    LabSummary::Figures figures;
    figures.requests = formattedInteger(total.requests);
    try {
        const std::int64_t tokens = total.totalTokens();
        // A negative total is left absent, like one that overflows.
        if (tokens >= 0) {
            figures.tokens = LabFormat::compact(tokens);
        }
    } catch (const std::overflow_error &) {
        // Beyond what can be counted: shown as missing.
    }
    // With 5 requests, 5 of them unpriced, the cost stays absent; with 4 unpriced it is formatted,
    // even when it is 0.
    if (total.unpricedRequests != total.requests && std::isfinite(total.costUSD) &&
        total.costUSD >= 0) {
        figures.knownCost = QString::fromStdString(core::CostEstimate::format(total.costUSD));
    }
    summary.card = std::move(figures);
    return summary;
}

LabIndexController::LabIndexController(std::shared_ptr<persistence::ZorvaStore> store,
                                       Runner &runner, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_runner(runner) {}

LabIndexController::~LabIndexController() {
    // The callbacks use this and write the state, so the scope ends before any member is
    // destroyed.
    m_observation.reset();
}

void LabIndexController::observe() {
    m_observation = std::make_unique<RunnerScope>(*this, m_runner);
    RunnerScope &scope = *m_observation;
    std::optional<core::AsyncStream<persistence::StoreChange>> changes;
    try {
        changes.emplace(m_store->changes({persistence::ZorvaTable::usage}));
    } catch (...) {
        fail(QString::fromStdString(core::ZorvaError::wrap(std::current_exception()).message()));
        return;
    }
    observeStream(scope, std::move(*changes), [this, &scope](persistence::StoreChange) {
        const Completion<void> done;
        scope.run<persistence::UsageAggregate>(
            [store = m_store](std::stop_token) {
                return persistence::usageTotal(*store, labPeriodStart(core::now()), std::nullopt);
            },
            [this, done](JobResult<persistence::UsageAggregate> &result) {
                try {
                    apply(std::move(result.get()));
                } catch (...) {
                    fail(QString::fromStdString(
                        core::ZorvaError::wrap(std::current_exception()).message()));
                }
                // Finished after success and failure alike, since the returned future stands for
                // this read being over.
                done.finish();
            });
        return done.future();
    });
}

void LabIndexController::stopObserving() {
    m_observation.reset();
}

void LabIndexController::apply(persistence::UsageAggregate total) {
    LabIndexChanges changes;
    // An absent total differs from any value, so the first successful read signals even when its
    // counts are zero. A new total and a cleared error go out in one signal.
    if (m_state.total != total) {
        m_state.total = std::move(total);
        changes |= LabIndexChange::total;
    }
    if (m_state.error) {
        m_state.error.reset();
        changes |= LabIndexChange::error;
    }
    if (changes) {
        Q_EMIT changed(changes);
    }
}

// The total is left alone, and a repeat of the same message emits nothing.
void LabIndexController::fail(const QString &message) {
    if (m_state.error != message) {
        m_state.error = message;
        Q_EMIT changed(LabIndexChange::error);
    }
}

} // namespace zorva::ui
