#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadConfiguration.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadEvent.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPersisted.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPlan.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"
#include "ZorvaLocal/DownloadCoordinator/SpeedWindow.hpp"
#include "ZorvaLocal/DownloadCoordinator/StagedBytes.hpp"
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::local {

class DownloadTransport;

// Owns every model download of the running application: one job per model identifier, each run
// by a worker on a thread the coordinator owns and joins. Reports of a worker carry the
// generation it was launched with and are dropped once the job has moved on, so pause and cancel
// act at once. Observers receive the complete, identifier-sorted list after every change.
// Operations run one at a time under one lock, which is never held while waiting for a worker.
class DownloadCoordinator {
public:
    using Configuration = DownloadConfiguration;
    using TransferMode = DownloadTransferMode;
    using Event = DownloadEvent;
    using Persisted = DownloadPersisted;

    // Without a transport, the foreground transport with its default configuration.
    explicit DownloadCoordinator(ModelStore store,
                                 std::shared_ptr<DownloadTransport> transport = nullptr,
                                 Configuration configuration = {},
                                 ModelSourcePolicy sourcePolicy = ModelSourcePolicy::mirrorThenHub,
                                 ModelSourceSettings sourceSettings = {});
    // Stops every worker and waits for it; ends every observer's stream.
    ~DownloadCoordinator();
    DownloadCoordinator(const DownloadCoordinator &) = delete;
    DownloadCoordinator &operator=(const DownloadCoordinator &) = delete;

    // A new foreground transport; both arguments are ignored.
    [[nodiscard]] static std::shared_ptr<DownloadTransport>
    defaultTransport(const ModelStore &store, TransferMode mode);
    // Throws the DownloadError of the first check the plan fails.
    static void validate(const DownloadPlan &plan);
    // The bytes and complete files of a plan already in its staging folder.
    [[nodiscard]] static StagedBytes bytesPresent(const ModelStore &store,
                                                  const DownloadPlan &plan);

    [[nodiscard]] std::vector<DownloadStatus> statuses() const;
    [[nodiscard]] std::optional<DownloadStatus> status(std::string_view id) const;
    // Starts with the current list (an empty one too), then every newer one; a slow consumer
    // gets only the newest.
    [[nodiscard]] core::AsyncStream<std::vector<DownloadStatus>> updates();
    // Waits while the job is active; its status then, or absent without a job. Throws
    // core::CancellationError once `stop` is requested.
    std::optional<DownloadStatus> waitUntilSettled(std::string_view id,
                                                   const std::stop_token &stop = {});

    // Throws DownloadError: alreadyInProgress for an active job, the plan's validation error, or
    // storage when the models folder cannot be made.
    DownloadStatus start(const DownloadPlan &plan);
    // Returns once the stopped worker has ended.
    void pause(std::string_view id);
    // Throws DownloadError::unknownDownload without a job, alreadyInProgress for an active one.
    void resume(std::string_view id);
    void retry(std::string_view id) { resume(id); }
    // Deletes the staging folder once the stopped worker has ended.
    void cancel(std::string_view id);
    // Removes an inactive job from the list; nothing on disk changes.
    void forget(std::string_view id);
    // At start-up: completes interrupted installations, moves downloads of the older layout into
    // staging and rebuilds a paused job from every staging folder with a valid progress file.
    std::vector<DownloadStatus> restore();
    // Relaunches every restored job the user had not paused; their identifiers in order.
    std::vector<std::string> continueInterrupted();

    [[nodiscard]] InstalledVerification verifyInstalled(std::string_view id,
                                                        const std::stop_token &stop = {}) const;
    [[nodiscard]] std::optional<ModelUpdate> availableUpdate(const LocalModelCard &card) const;
    [[nodiscard]] std::vector<ModelUpdate> availableUpdates(const ModelCatalog &catalog) const;
    DownloadStatus start(const ModelUpdate &update);
    // Downloads the installed model's card again: unchanged files are reused, the others fetched.
    DownloadStatus repair(std::string_view id);

private:
    class Task;
    struct Job {
        DownloadPlan plan;
        DownloadStatus status;
        // The running worker of the current generation.
        std::shared_ptr<Task> task;
        int generation = 0;
        SpeedWindow samples;
    };

    // Each expects the lock to be held.
    DownloadStatus startLocked(const DownloadPlan &plan);
    void launch(const DownloadPlan &plan);
    void publish();
    [[nodiscard]] std::vector<DownloadStatus> publishedList() const;
    // Each takes the lock.
    void note(const std::string &id, int generation, const Event &event);
    void finish(const std::string &id, int generation, const std::exception_ptr &failure);
    // The job when it exists and a report of this generation is still its own; with the lock.
    [[nodiscard]] Job *jobOfGeneration(std::string_view id, int generation);
    // The job when it exists and is still in the phase; for an operation that waited.
    [[nodiscard]] Job *jobStillIn(std::string_view id, DownloadStatus::Phase::Kind kind);
    // Requests stop on a worker and waits for it, without the lock.
    static void stopAndWait(const std::shared_ptr<Task> &task);
    // The body of a worker thread: waits for the job's previous worker, runs the pipeline with
    // its ticker beside it, and hands the outcome to finish().
    void runTask(const std::shared_ptr<Task> &previous, const DownloadPlan &plan, int generation,
                 std::int64_t startBytes, const std::stop_token &stop);

    const ModelStore m_store;
    const std::shared_ptr<DownloadTransport> m_transport;
    const Configuration m_configuration;
    const ModelSourcePolicy m_sourcePolicy;
    const ModelSourceSettings m_sourceSettings;

    mutable std::mutex m_mutex;
    std::map<std::string, Job, std::less<>> m_jobs;
    std::vector<core::StreamContinuation<std::vector<DownloadStatus>>> m_observers;
    // Every worker thread not yet joined, the stopped ones included.
    std::vector<std::shared_ptr<Task>> m_tasks;
    // The newest worker of each identifier, running or stopped: a new launch, and the deletion
    // of a cancelled job's folder, wait for it. Kept when a job is forgotten.
    std::map<std::string, std::shared_ptr<Task>, std::less<>> m_lastTasks;
};

} // namespace zorva::local
