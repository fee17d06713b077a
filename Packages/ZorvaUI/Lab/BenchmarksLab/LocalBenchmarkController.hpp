#pragma once

// The on-device run of the benchmarks page: the chosen installed model, prompt set and whether
// to unload first; the run's progress, its outcome or failure; and the outcome kept as up to
// two benchmark records, the cold start and the median of the warm prompts.
//
// A GUI-thread object under the controller rule: one state value, published by one signal that
// says which fields changed, and only when they did. The benchmark runs on a thread the
// application's runner lends to streams, the progress watcher on another; the records are
// written on the runner's serial lane. Both run on the application's long-lived scope: a
// controller let go does not cancel its run, which still saves its records and reports a failed
// save through the application's toast.

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"

#include <QFlags>
#include <QObject>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class AppModel;
struct BenchmarkNotes;

// The fields a change signal names.
enum class LocalBenchmarkChange {
    modelID = 1 << 0,
    promptSet = 1 << 1,
    reload = 1 << 2,
    isRunning = 1 << 3,
    progress = 1 << 4,
    promptCount = 1 << 5,
    result = 1 << 6,
    error = 1 << 7,
};
Q_DECLARE_FLAGS(LocalBenchmarkChanges, LocalBenchmarkChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(LocalBenchmarkChanges)

struct LocalBenchmarkState {
    // The installed on-device model to measure.
    std::optional<std::string> modelID;
    local::LocalBenchmark::PromptSet promptSet = local::LocalBenchmark::PromptSet::general;
    // Unload the model first, so that its first prompt is a cold start.
    bool reload = true;
    bool isRunning = false;
    // Generations of the model recorded during the run, whoever asked for them.
    std::int64_t progress = 0;
    // Prompts of the current or last run.
    std::int64_t promptCount = 0;
    // The last successful run.
    std::optional<local::LocalBenchmarkResult> result;
    // The failure of the last run.
    std::optional<core::ZorvaError> error;

    LocalBenchmarkState();

    // The progress to show: another generation of the same model during the run also counts,
    // so the count may pass the prompts.
    [[nodiscard]] std::int64_t shownProgress() const noexcept;
};

class LocalBenchmarkController final : public QObject {
    Q_OBJECT

public:
    explicit LocalBenchmarkController(QObject *parent = nullptr);
    // The run goes on without the controller.
    ~LocalBenchmarkController() override;

    [[nodiscard]] const LocalBenchmarkState &state() const noexcept { return m_state; }

    // Affect the next run only.
    void setModelID(std::optional<std::string> modelID);
    void setPromptSet(local::LocalBenchmark::PromptSet set);
    void setReload(bool reload);

    // Starts one run on the application's on-device engine and returns at once; nothing
    // without a model or while a run is in progress.
    void run(AppModel &app);
    // Cancels the run's task: the benchmark notices at its next prompt or when the engine's
    // generation ends, and the run ends with neither result nor error.
    void stop();
    // Whether a run's task is held (so stop() has something to cancel).
    [[nodiscard]] bool hasTask() const noexcept { return m_task != nullptr; }

    // The records of a result: the cold one when it has a cold sample, then the warm one when
    // it has warm samples.
    [[nodiscard]] static std::vector<persistence::BenchmarkRecord>
    records(const local::LocalBenchmarkResult &result);
    // Saves records(result) one after the other, calling `report` with the message of each
    // that could not be saved. Blocking; never throws.
    static void save(const local::LocalBenchmarkResult &result,
                     const persistence::ZorvaStore &store,
                     const std::function<void(const std::string &)> &report);

Q_SIGNALS:
    void changed(zorva::ui::LocalBenchmarkChanges what);

private:
    // Tests put a state directly through it.
    friend struct LocalBenchmarkProbe;

    // What a run's jobs reach the controller by; cleared when the controller goes.
    struct Link {
        LocalBenchmarkController *controller = nullptr;
    };

    template <class T>
    void assign(T &field, T value, LocalBenchmarkChange change, LocalBenchmarkChanges &changes);
    void publish(LocalBenchmarkChanges changes);
    void count(std::uint64_t runNumber);
    void succeed(std::uint64_t runNumber, local::LocalBenchmarkResult result);
    void fail(std::uint64_t runNumber, std::optional<core::ZorvaError> error);
    void finish(std::uint64_t runNumber);

    LocalBenchmarkState m_state;
    // The stop of the current run's task; absent when idle.
    std::shared_ptr<std::stop_source> m_task;
    std::uint64_t m_runNumber = 0;
    std::shared_ptr<Link> m_link = std::make_shared<Link>();
};

} // namespace zorva::ui
