/*
 * Carries readings of the usage ledger from the store into the page's state, and writes exports.
 * observe() opens a stream of changes to the usage table whose events run load(); load() starts
 * five background reads, gathers them in one shared Reading and hands it to apply(), which alone
 * changes the shown figures and the error. Choosing a period raises a counter that every reading
 * is stamped with, so a late reading of an earlier choice is discarded. State changes are
 * announced through changed(), with flags telling what moved.
 */
#include "ZorvaUI/Lab/UsageLab/UsageLabController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <QPointer>

#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui {

// One reading's reads as they come back, each a value or its failure.
struct UsageLabController::Reading {
    // The choice of period it was started for.
    std::uint64_t choice = 0;
    // Must equal the number of reads load() starts: the basis, the total and three groupings. With
    // a lower count apply() would run while slots are still empty; with a higher one it would
    // never run and the future would never finish.
    int pending = 5;
    JobResult<std::vector<persistence::UsageBasisSum>> basis;
    JobResult<persistence::UsageAggregate> total;
    JobResult<std::vector<persistence::UsageAggregate>> days;
    JobResult<std::vector<persistence::UsageAggregate>> providers;
    JobResult<std::vector<persistence::UsageAggregate>> models;
};

namespace {

QString usageFailureMessage(const std::exception_ptr &failure) {
    return QString::fromStdString(core::ZorvaError::wrap(failure).message());
}

} // namespace

UsageLabController::UsageLabController(AppModel &app, UsageLabClock clock, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_clock(std::move(clock)) {}

UsageLabController::~UsageLabController() {
    // Ends the observation while the state and the clock it works on still exist.
    m_observation.reset();
}

void UsageLabController::setPeriod(UsageLabState::Period period) {
    if (m_state.period == period) {
        return;
    }
    m_state.period = period;
    // Raised before observe() starts the next reading, so that one carries the new number. A
    // reading stamped 0 that ends once the choice is 1 is dropped by apply(). The former period's
    // figures stay in the state until a new reading succeeds.
    ++m_choice;
    Q_EMIT changed(UsageLabChange::period);
    if (isObserving()) {
        observe();
    }
}

void UsageLabController::setMeasure(UsageLabState::Measure measure) {
    if (m_state.measure != measure) {
        m_state.measure = measure;
        Q_EMIT changed(UsageLabChange::measure);
    }
}

void UsageLabController::observe() {
    // Assigning directly would build the new scope before destroying the old one; the reset ends
    // the old observation first.
    m_observation.reset();
    m_observation = std::make_unique<RunnerScope>(*this, m_app.runner());
    std::optional<core::AsyncStream<persistence::StoreChange>> changes;
    try {
        changes.emplace(m_app.store().changes({persistence::ZorvaTable::usage}));
    } catch (...) {
        // The ledger cannot be followed: one reading shows what it holds, or why not.
        static_cast<void>(load());
        // The scope stays set, so isObserving() remains true and the next setPeriod() tries to
        // follow the table again.
        return;
    }
    observeStream(*m_observation, std::move(*changes),
                  [this](persistence::StoreChange) { return load(); });
}

void UsageLabController::stopObserving() {
    m_observation.reset();
}

QFuture<void> UsageLabController::load() {
    // An empty clock function falls back to the system's. Zone and instant are taken once, so the
    // five reads share one lower bound and the days are split by the same zone.
    const auto zone = m_clock.zone ? m_clock.zone() : core::TimeZone::current();
    const auto now = m_clock.now ? m_clock.now() : core::now();
    const auto from = usageLab::start(m_state.period, now, zone);
    auto reading = std::make_shared<Reading>();
    reading->choice = m_choice;
    const Completion<void> done;
    // Each read hands its result back on this thread; the last one applies the reading.
    const auto arrive = [this, reading, done](auto slot) {
        // The target slot is a pointer to member, so one closure serves results of different
        // types. The captured shared pointer keeps the Reading alive between arrivals.
        return [this, reading, done, slot](auto &result) {
            (*reading).*slot = std::move(result);
            if (--reading->pending == 0) {
                // The state is updated before the future finishes, so whoever waits on load()
                // finds the outcome in place. A dropped reading finishes the future too.
                apply(*reading);
                done.finish();
            }
        };
    };
    // The jobs capture the store and the bounds by value and so touch no member of the controller
    // while they run.
    const auto store = m_app.sharedStore();
    RunnerScope &jobs = m_app.jobs();
    // The basis rows' sums, summed by the store like the aggregates.
    jobs.runFor<std::vector<persistence::UsageBasisSum>>(
        *this,
        [store, from](std::stop_token) {
            return persistence::usageBasisSums(*store, from, std::nullopt);
        },
        arrive(&Reading::basis));
    jobs.runFor<persistence::UsageAggregate>(
        *this,
        [store, from](std::stop_token) {
            return persistence::usageTotal(*store, from, std::nullopt);
        },
        arrive(&Reading::total));
    const std::pair<persistence::UsageGrouping,
                    JobResult<std::vector<persistence::UsageAggregate>> Reading::*>
        groupings[] = {{persistence::UsageGrouping::day, &Reading::days},
                       {persistence::UsageGrouping::provider, &Reading::providers},
                       {persistence::UsageGrouping::model, &Reading::models}};
    for (const auto &[grouping, slot] : groupings) {
        jobs.runFor<std::vector<persistence::UsageAggregate>>(
            *this,
            [store, from, zone, grouping = grouping](std::stop_token) {
                return persistence::usageAggregates(*store, grouping, from, std::nullopt, zone);
            },
            arrive(slot));
    }
    return done.future();
}

void UsageLabController::apply(const Reading &reading) {
    // The reading of a period left since: a later choice's reading decides what shows.
    if (reading.choice != m_choice) {
        return;
    }
    // Failed readings count as well; dropped ones do not.
    ++m_loads;
    // The first failure in the order the reads are awaited.
    for (const std::exception_ptr &failure :
         {reading.basis.failure, reading.total.failure, reading.days.failure,
          reading.providers.failure, reading.models.failure}) {
        // One failure rejects the whole reading, and the earlier figures stay. If both the total
        // and the models failed, the total's message is shown.
        if (failure) {
            QString message = usageFailureMessage(failure);
            if (m_state.error != message) {
                m_state.error = std::move(message);
                Q_EMIT changed(UsageLabChange::error);
            }
            return;
        }
    }
    // The values may be dereferenced only because the loop above returned on any failure.
    UsageLabState::Loaded loaded{*reading.total.value, *reading.days.value,
                                 *reading.providers.value, *reading.models.value,
                                 usageLab::basisRows(*reading.basis.value)};
    UsageLabChanges changes;
    if (m_state.loaded != loaded || m_loadedChoice != reading.choice) {
        m_state.loaded = std::move(loaded);
        m_loadedChoice = reading.choice;
        changes |= UsageLabChange::loaded;
    }
    if (m_state.error) {
        m_state.error.reset();
        changes |= UsageLabChange::error;
    }
    // Figures and error are both settled before this single signal, so a listener never sees new
    // figures beside a stale error.
    if (changes) {
        Q_EMIT changed(changes);
    }
}

void UsageLabController::export_(persistence::ExportFormat format) {
    const auto zone = m_clock.zone ? m_clock.zone() : core::TimeZone::current();
    // Fixed at the call: choosing another period while the job runs does not alter what is
    // exported.
    const auto from =
        usageLab::start(m_state.period, m_clock.now ? m_clock.now() : core::now(), zone);
    AppModel &app = m_app;
    // The file, or why it could not be written; a store failure is thrown.
    struct Written {
        std::optional<ExportedFile> file;
        std::exception_ptr failure;
    };
    // On the application's jobs, so that the toast still shows after the page has gone.
    app.jobs().run<Written>(
        [store = app.sharedStore(), format, from](std::stop_token) {
            // Kept outside the try, so a store failure leaves the job as an exception and surfaces
            // at result.get(), whereas a failed write travels as a value in Written.
            const std::string text = persistence::exportUsage(*store, format, from, std::nullopt);
            try {
                return Written{
                    ExportedFile::write(text, "zorva-usage", persistence::fileExtension(format)),
                    nullptr};
            } catch (...) {
                return Written{std::nullopt, std::current_exception()};
            }
        },
        [&app, receiver = QPointer<UsageLabController>(this)](JobResult<Written> &result) {
            try {
                Written &written = result.get();
                if (written.failure) {
                    show(app, usageFailureMessage(written.failure), design::Toast::Kind::error);
                }
                if (receiver) {
                    // After a failed write the file is empty, so this also withdraws the one
                    // offered before. The pointer is null once the controller is gone, and then
                    // only the toast remains.
                    receiver->setExported(std::move(written.file));
                }
            } catch (...) {
                // The store failed: what was offered before stays.
                show(app, usageFailureMessage(std::current_exception()),
                     design::Toast::Kind::error);
            }
        });
}

void UsageLabController::clearExported() {
    setExported(std::nullopt);
}

void UsageLabController::setExported(std::optional<ExportedFile> file) {
    if (m_state.exported != file) {
        m_state.exported = std::move(file);
        Q_EMIT changed(UsageLabChange::exported);
    }
}

} // namespace zorva::ui
