/*
 * Runs an on-device benchmark in the background, counts its generations as they finish and stores
 * the outcome as benchmark records. run() starts two jobs: one watches the engine's metrics and
 * posts count(), the other executes the prompts, waits for the watcher and then posts succeed() or
 * fail(). After a success the records are saved before finish() ends the run, so isRunning also
 * covers the saving. Callbacks reach the controller through m_link, which is cleared on
 * destruction, and carry a run number, so a late one from an earlier run is ignored.
 */
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngine.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkNotes.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <utility>

namespace zorva::ui {
namespace {

using namespace std::chrono_literals;
using local::LocalBenchmark;
using local::LocalBenchmarkResult;

// How long before the run a generation may have started and still count in its progress.
constexpr auto benchmarkProgressSlack = 1s;

std::string setName(const LocalBenchmarkResult &result) {
    // A result that carries no set name is described as "custom" in the summaries.
    return result.promptSet.value_or("custom");
}

// What the cold and warm notes share.
BenchmarkNotes baseNotes(const LocalBenchmarkResult &result, std::string summary) {
    // Totals and thermal levels here describe the whole run. coldRecord() replaces several of them
    // with its sample's own values, while warmRecord() leaves totalTime and tokensGenerated as
    // they are.
    BenchmarkNotes notes;
    notes.version = 1;
    notes.summary = std::move(summary);
    notes.promptSet = result.promptSet;
    notes.loadTime = result.loadTime;
    notes.totalTime = result.totalTime;
    notes.tokensGenerated = result.tokensGenerated;
    notes.contextLength = result.contextLength;
    notes.weightsMemoryBytes = result.weightsMemoryBytes;
    notes.architecture = result.architecture;
    notes.quantization = result.quantization;
    notes.thermalBefore = std::string(core::rawValue(result.thermalBefore));
    notes.thermalAfter = std::string(core::rawValue(result.thermalAfter));
    // Falls back to the device's model identifier when the result does not say where it was
    // measured.
    notes.measuredOn = result.measuredOn.value_or(result.device.modelIdentifier);
    notes.platform = std::string(core::rawValue(result.device.platform));
    return notes;
}

std::optional<std::string> thermalName(const std::optional<local::ThermalLevel> &level) {
    // Absence is passed on, so coldRecord() can tell a level that was not measured and keep the
    // run's level.
    if (!level) {
        return std::nullopt;
    }
    return std::string(core::rawValue(*level));
}

persistence::BenchmarkRecord coldRecord(const LocalBenchmarkResult &result,
                                        const LocalBenchmarkResult::Sample &cold) {
    // For prompt "p1" of a result without a set name the text reads: Cold start, prompt “p1” of
    // the custom set.
    auto notes = baseNotes(result, "Cold start, prompt \u201c" + cold.promptID + "\u201d of the " +
                                       setName(result) + " set.");
    notes.promptID = cold.promptID;
    notes.prefillTokensPerSecond = cold.promptTokensPerSecond;
    // From here the sample's figures replace the run-wide ones, so the cold record does not report
    // the time and tokens of the warm prompts. A figure the sample lacks becomes absent and does
    // not fall back to the run's.
    notes.totalTime = cold.totalTime;
    notes.tokensGenerated = cold.outputTokens;
    notes.reasoningTokens = cold.reasoningTokens;
    notes.timeToFirstAnswerToken = cold.timeToFirstAnswerToken;
    notes.effectiveContextLength = cold.effectiveContextLength;
    // Unlike the figures above, a missing thermal level keeps the run's level from baseNotes().
    if (auto before = thermalName(cold.thermalBefore)) {
        notes.thermalBefore = std::move(before);
    }
    if (auto after = thermalName(cold.thermalAfter)) {
        notes.thermalAfter = std::move(after);
    }
    // The thermal argument follows the same fallback as the notes, so the record and its notes
    // agree on the level after the prompt.
    return persistence::BenchmarkRecord(
        core::UUID::random().uuidString(), core::ModelRef(core::ProviderKind::mlx, result.modelID),
        result.device.modelIdentifier, result.device.osVersion, result.modelRevision, true,
        cold.timeToFirstToken, cold.decodeTokensPerSecond, cold.promptTokens, cold.outputTokens,
        cold.peakMemoryBytes,
        std::string(core::rawValue(cold.thermalAfter.value_or(result.thermalAfter))),
        result.startedAt, notes.encoded());
}

persistence::BenchmarkRecord warmRecord(const LocalBenchmarkResult &result,
                                        const std::vector<LocalBenchmarkResult::Sample> &warm) {
    // `warm` is expected to hold at least one sample; records() checks that before calling.
    const auto count = static_cast<std::int64_t>(warm.size());
    // The plural follows the count: "1 warm prompt", but "3 warm prompts".
    auto notes =
        baseNotes(result, "Median of " + core::numbers::decimal(count) + " warm prompt" +
                              (count == 1 ? "" : "s") + " of the " + setName(result) + " set.");
    // Token counts are summed over the samples, while the speeds further down come from the
    // result's own warm figures. A sample without a count adds nothing: 120, absent and 80 give
    // 200.
    std::int64_t promptTokens = 0;
    std::int64_t outputTokens = 0;
    std::int64_t reasoningTokens = 0;
    std::optional<std::int64_t> effectiveContext;
    for (const auto &sample : warm) {
        promptTokens += sample.promptTokens.value_or(0);
        outputTokens += sample.outputTokens.value_or(0);
        reasoningTokens += sample.reasoningTokens.value_or(0);
        if (sample.effectiveContextLength) {
            // The smallest reported context is kept, and samples without one are skipped: 8192,
            // absent and 4096 give 4096. If none reports it, the note stays absent.
            effectiveContext = effectiveContext
                                   ? std::min(*effectiveContext, *sample.effectiveContextLength)
                                   : *sample.effectiveContextLength;
        }
    }
    notes.warmSamples = count;
    notes.prefillTokensPerSecond = result.warmPromptTokensPerSecond();
    // A sum of zero stays absent, because it cannot tell samples that reported no reasoning from
    // samples that lacked the figure.
    if (reasoningTokens != 0) {
        notes.reasoningTokens = reasoningTokens;
    }
    notes.effectiveContextLength = effectiveContext;
    // The start is moved by one millisecond so that the two records of a run have distinct times.
    // The warm record is the later one and comes before the cold one in a list sorted newest
    // first.
    return persistence::BenchmarkRecord(
        core::UUID::random().uuidString(), core::ModelRef(core::ProviderKind::mlx, result.modelID),
        result.device.modelIdentifier, result.device.osVersion, result.modelRevision, false,
        result.warmTimeToFirstToken(), result.warmDecodeTokensPerSecond(), promptTokens,
        outputTokens, result.peakMemoryBytes(), std::string(core::rawValue(result.thermalAfter)),
        result.startedAt + 1ms, notes.encoded());
}

} // namespace

LocalBenchmarkState::LocalBenchmarkState()
    : promptCount(static_cast<std::int64_t>(LocalBenchmark::standardPrompts().size())) {}

std::int64_t LocalBenchmarkState::shownProgress() const noexcept {
    // Progress counts matching generations, not prompts, so it can pass the total: 7 of 5 is shown
    // as 5. The inner max keeps the upper bound from falling below zero, which std::clamp does not
    // allow.
    return std::clamp<std::int64_t>(progress, 0, std::max<std::int64_t>(promptCount, 0));
}

LocalBenchmarkController::LocalBenchmarkController(QObject *parent)
    : QObject(parent) {
    m_link->controller = this;
}

LocalBenchmarkController::~LocalBenchmarkController() {
    // Callbacks that run later find null and leave the controller alone. A benchmark in progress
    // is not stopped here.
    m_link->controller = nullptr;
}

template <class T>
void LocalBenchmarkController::assign(T &field, T value, LocalBenchmarkChange change,
                                      LocalBenchmarkChanges &changes) {
    // Collects the flag instead of emitting, so a method can change several fields and announce
    // them in one signal through publish().
    if (!(field == value)) {
        field = std::move(value);
        changes |= change;
    }
}

void LocalBenchmarkController::publish(LocalBenchmarkChanges changes) {
    if (changes) {
        Q_EMIT changed(changes);
    }
}

void LocalBenchmarkController::setModelID(std::optional<std::string> modelID) {
    LocalBenchmarkChanges changes;
    assign(m_state.modelID, std::move(modelID), LocalBenchmarkChange::modelID, changes);
    publish(changes);
}

void LocalBenchmarkController::setPromptSet(LocalBenchmark::PromptSet set) {
    LocalBenchmarkChanges changes;
    assign(m_state.promptSet, set, LocalBenchmarkChange::promptSet, changes);
    publish(changes);
}

void LocalBenchmarkController::setReload(bool reload) {
    LocalBenchmarkChanges changes;
    assign(m_state.reload, reload, LocalBenchmarkChange::reload, changes);
    publish(changes);
}

void LocalBenchmarkController::stop() {
    if (m_task) {
        // Only asks the run to stop and returns at once. isRunning stays true until the job has
        // wound down and finish() is called, so a new run cannot start before that.
        m_task->request_stop();
    }
}

void LocalBenchmarkController::run(AppModel &app) {
    // The isRunning check keeps runs from overlapping; they would share m_task and the progress
    // count.
    if (!m_state.modelID || m_state.isRunning) {
        return;
    }
    const std::shared_ptr<local::LocalEngine> engine = app.local().engine();
    if (!engine) {
        return;
    }
    // No output cap of its own: the set's default applies.
    LocalBenchmark benchmark(m_state.promptSet);
    LocalBenchmarkChanges changes;
    // Nothing has been started yet, so this path leaves isRunning false and the previous result in
    // place, and only the error changes.
    if (benchmark.prompts.empty()) {
        assign(m_state.error,
               std::optional(core::ZorvaError::local(
                   "The test images for the vision set could not be drawn.")),
               LocalBenchmarkChange::error, changes);
        publish(changes);
        return;
    }
    assign(m_state.isRunning, true, LocalBenchmarkChange::isRunning, changes);
    assign(m_state.progress, std::int64_t{0}, LocalBenchmarkChange::progress, changes);
    assign(m_state.promptCount, static_cast<std::int64_t>(benchmark.prompts.size()),
           LocalBenchmarkChange::promptCount, changes);
    assign(m_state.error, std::optional<core::ZorvaError>(), LocalBenchmarkChange::error, changes);
    assign(m_state.result, std::optional<LocalBenchmarkResult>(), LocalBenchmarkChange::result,
           changes);

    // The number and the stop source are in place before the signal goes out, so a slot that calls
    // stop() in answer to it reaches this run.
    const std::uint64_t runNumber = ++m_runNumber;
    auto task = std::make_shared<std::stop_source>();
    m_task = task;
    publish(changes);

    // The jobs work on these copies, because the setters may change the state while the run is
    // going.
    const core::Date startedAt = core::now();
    const std::string modelID = *m_state.modelID;
    const bool reload = m_state.reload;
    RunnerScope &jobs = app.jobs();

    // Subscribed before the first load, so no generation of the run is missed.
    auto updates = std::make_shared<core::AsyncStream<local::LocalGenerationMetrics>>(
        engine->monitor()->updates());
    // The watcher has a stop source apart from the run's, because it has to go on after the run
    // was cancelled, until the last generations are counted.
    auto watching = std::make_shared<std::stop_source>();
    // Ends when the watcher has counted what the run recorded; broken if it never ran.
    auto counted = std::make_shared<std::promise<void>>();
    // A shared future can be copied into the second job's closure, which a plain future cannot.
    std::shared_future<void> watched = counted->get_future().share();
    jobs.launchStream([link = m_link, runNumber, updates, watching, counted, modelID, startedAt,
                       &jobs](std::stop_token scopeStop) {
        // Ending the scope also ends the watcher, even if the run job never gets to request it.
        const std::stop_callback forward(scopeStop, [watching] { watching->request_stop(); });
        // With the one second of slack, a run started at 12:00:05 accepts generations that started
        // at 12:00:04 or later.
        const core::Date earliest =
            startedAt - std::chrono::duration_cast<core::Date::duration>(benchmarkProgressSlack);
        try {
            while (auto metrics = updates->next(watching->get_token())) {
                // The monitor may also report generations of other models or older ones, which
                // must not move this run's progress.
                if (metrics->modelID == modelID && metrics->startedAt >= earliest) {
                    // State is changed only in posted callbacks, so the link is tested there and
                    // not in the watching job.
                    jobs.post([link, runNumber] {
                        if (auto *controller = link->controller) {
                            controller->count(runNumber);
                        }
                    });
                }
            }
        } catch (...) {
            // Stopped with the run, once the records buffered by then are counted.
        }
        // Reached after a normal end and after an exception alike; the run job blocks on this
        // promise.
        counted->set_value();
    });

    jobs.launchStream([link = m_link, runNumber, benchmark = std::move(benchmark), engine, modelID,
                       reload, task, watching, watched, &jobs, &app](std::stop_token scopeStop) {
        // Closing the scope cancels the benchmark by the same route as stop().
        const std::stop_callback forward(scopeStop, [task] { task->request_stop(); });
        std::optional<LocalBenchmarkResult> result;
        std::optional<core::ZorvaError> failure;
        try {
            result = benchmark.run(modelID, *engine, std::nullopt, reload, task->get_token());
        } catch (...) {
            auto error = core::ZorvaError::wrap(std::current_exception());
            // A cancelled run leaves `failure` empty, so fail() ends it without showing an error.
            if (error.errorCase() != core::ZorvaError::Case::cancelled) {
                failure = std::move(error);
            }
        }
        // The run's own records are in the stream by now: they are counted before it ends.
        watching->request_stop();
        // Waiting here queues the last count() callbacks ahead of those that end the run; count()
        // ignores what comes after isRunning has fallen. wait() also returns normally for a broken
        // promise, where get() would throw.
        watched.wait();
        if (!result) {
            jobs.post([link, runNumber, failure] {
                if (auto *controller = link->controller) {
                    controller->fail(runNumber, failure);
                }
            });
            return;
        }
        // The callback takes a copy because the original is moved into the save job afterwards, so
        // the two must stay in this order.
        jobs.post([link, runNumber, result = *result] {
            if (auto *controller = link->controller) {
                controller->succeed(runNumber, result);
            }
        });
        // The records are saved whether or not the controller is still there.
        jobs.runSerially<std::vector<std::string>>(
            [store = app.sharedStore(), result = std::move(*result)](std::stop_token) {
                std::vector<std::string> failures;
                // Messages are collected in the job and shown by its completion, one toast for
                // each record that could not be saved.
                save(result, *store,
                     [&](const std::string &message) { failures.push_back(message); });
                return failures;
            },
            [link, runNumber, &app](JobResult<std::vector<std::string>> &outcome) {
                for (const auto &message : outcome.get()) {
                    show(app, QString::fromStdString(message), design::Toast::Kind::error);
                }
                // The run ends only now, whether or not the saves succeeded, so the next one
                // cannot begin while records are still being written.
                if (auto *controller = link->controller) {
                    controller->finish(runNumber);
                }
            });
    });
}

void LocalBenchmarkController::count(std::uint64_t runNumber) {
    // A callback left over from run 1 fails this test once run 2 has begun. The second condition
    // drops those that arrive after their own run has ended.
    if (runNumber != m_runNumber || !m_state.isRunning) {
        return;
    }
    LocalBenchmarkChanges changes;
    assign(m_state.progress, m_state.progress + 1, LocalBenchmarkChange::progress, changes);
    publish(changes);
}

void LocalBenchmarkController::succeed(std::uint64_t runNumber, LocalBenchmarkResult result) {
    // The result is shown at once, but isRunning stays true until the save job calls finish().
    if (runNumber != m_runNumber) {
        return;
    }
    LocalBenchmarkChanges changes;
    assign(m_state.result, std::optional(std::move(result)), LocalBenchmarkChange::result, changes);
    publish(changes);
}

void LocalBenchmarkController::fail(std::uint64_t runNumber,
                                    std::optional<core::ZorvaError> error) {
    if (runNumber != m_runNumber) {
        return;
    }
    LocalBenchmarkChanges changes;
    // An empty error means the run was cancelled; the field was cleared at the start, so then
    // nothing is announced. Otherwise the error is published before isRunning falls, so a view
    // that reacts to the end already finds it.
    assign(m_state.error, std::move(error), LocalBenchmarkChange::error, changes);
    publish(changes);
    finish(runNumber);
}

void LocalBenchmarkController::finish(std::uint64_t runNumber) {
    if (runNumber != m_runNumber) {
        return;
    }
    // Cleared before the signal, because a slot may start the next run in answer to it; a reset
    // afterwards would drop that run's stop source.
    m_task.reset();
    LocalBenchmarkChanges changes;
    assign(m_state.isRunning, false, LocalBenchmarkChange::isRunning, changes);
    publish(changes);
}

std::vector<persistence::BenchmarkRecord>
LocalBenchmarkController::records(const LocalBenchmarkResult &result) {
    // Holds at most two records, the cold one first, and is empty when the result has no samples
    // of either kind.
    std::vector<persistence::BenchmarkRecord> out;
    if (const auto cold = result.cold()) {
        out.push_back(coldRecord(result, *cold));
    }
    // The emptiness check keeps out a record that would claim a median of 0 warm prompts.
    if (const auto warm = result.warm(); !warm.empty()) {
        out.push_back(warmRecord(result, warm));
    }
    return out;
}

void LocalBenchmarkController::save(const LocalBenchmarkResult &result,
                                    const persistence::ZorvaStore &store,
                                    const std::function<void(const std::string &)> &report) {
    for (const auto &record : records(result)) {
        // Each record has its own try block, so a cold record that fails to save does not keep the
        // warm one from being stored.
        try {
            persistence::saveBenchmark(store, record);
        } catch (...) {
            report(core::ZorvaError::wrap(std::current_exception()).message());
        }
    }
}

} // namespace zorva::ui
