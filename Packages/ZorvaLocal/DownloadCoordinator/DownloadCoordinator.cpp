/*
 * Runs model downloads as jobs keyed by plan id, each run on a thread of its own, and publishes
 * the list of their statuses to observers. A start or resume goes through launch(), which makes a
 * Task; runTask() drives the Worker there, whose events come back through note() and whose outcome
 * comes through finish(). m_mutex guards the jobs, tasks and observers, and is released before
 * waiting for a worker, because workers need it to report. Pausing or cancelling raises a job's
 * generation number, which makes reports of the stopped run fall away. Progress kept in the
 * staging folder lets restore() and continueInterrupted() pick jobs up again.
 */
#include "ZorvaLocal/DownloadCoordinator/DownloadCoordinator.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/DownloadCoordinator/ByteMeter.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/DownloadCoordinator/PlanValidation.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/DownloadTransport/URLSessionDownloadTransport.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <algorithm>
#include <condition_variable>
#include <thread>

namespace zorva::local {
namespace fs = std::filesystem;
namespace {

using Clock = SpeedWindow::Clock;
constexpr double tickSeconds = 0.25;

std::vector<std::string> listFolderNames(const fs::path &folder) {
    std::vector<std::string> names;
    std::error_code error;
    // A folder that is missing or unreadable gives an empty list, and an error midway ends the
    // listing with the names found so far; nothing is thrown for either.
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        names.push_back(it->path().filename().string());
    }
    return names;
}

} // namespace

// One worker thread of a job. The thread is joined by the coordinator only, never by itself.
class DownloadCoordinator::Task {
public:
    Task() = default;
    Task(const Task &) = delete;
    Task &operator=(const Task &) = delete;
    ~Task() { join(); }

    template <class Body>
    void start(Body body) {
        // The thread uses `this`, so the Task is neither copied nor destroyed before the join. An
        // exception leaving `body` would end the process and skip markEnded().
        m_thread = std::thread([this, body = std::move(body)]() mutable {
            body(m_stop.get_token());
            markEnded();
        });
    }
    void requestStop() { m_stop.request_stop(); }
    [[nodiscard]] bool hasEnded() const {
        const std::lock_guard lock(m_mutex);
        return m_ended;
    }
    // Throws core::CancellationError when `stop` comes first.
    void waitEnded(const std::stop_token &stop) const {
        std::unique_lock lock(m_mutex);
        // The result is judged by m_ended and not by the token, so a task that has ended counts as
        // ended even if `stop` was requested too.
        m_endedChanged.wait(lock, stop, [&] { return m_ended; });
        if (!m_ended) {
            throw core::CancellationError();
        }
    }
    void join() {
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }

private:
    // Called on the thread itself as its last step. The thread may still be running for a moment
    // after waiters wake, which is why an ended task still has to be joined.
    void markEnded() {
        {
            const std::lock_guard lock(m_mutex);
            m_ended = true;
        }
        m_endedChanged.notify_all();
    }

    std::stop_source m_stop;
    mutable std::mutex m_mutex;
    // The `_any` variant is needed for the wait that takes a stop token.
    mutable std::condition_variable_any m_endedChanged;
    bool m_ended = false;
    std::thread m_thread;
};

DownloadCoordinator::DownloadCoordinator(ModelStore store,
                                         std::shared_ptr<DownloadTransport> transport,
                                         Configuration configuration,
                                         ModelSourcePolicy sourcePolicy,
                                         ModelSourceSettings sourceSettings)
    : m_store(std::move(store))
    , m_transport(transport ? std::move(transport)
                            : defaultTransport(m_store, configuration.transferMode))
    , m_configuration(std::move(configuration))
    , m_sourcePolicy(sourcePolicy)
    , m_sourceSettings(std::move(sourceSettings)) {}

// Stops all workers before joining any, so that they wind down side by side. The task list is
// moved out under the lock, and the streams are finished there, so late reports reach no observer.
DownloadCoordinator::~DownloadCoordinator() {
    std::vector<std::shared_ptr<Task>> tasks;
    {
        const std::lock_guard lock(m_mutex);
        tasks.swap(m_tasks);
        m_lastTasks.clear();
        for (const auto &observer : m_observers) {
            observer.finish();
        }
        m_observers.clear();
    }
    for (const auto &task : tasks) {
        task->requestStop();
    }
    // Workers still report while they wind down; the lock is free for them.
    for (const auto &task : tasks) {
        task->join();
    }
}

// Both arguments go unused: the same kind of transport serves any store and transfer mode.
std::shared_ptr<DownloadTransport> DownloadCoordinator::defaultTransport(const ModelStore &,
                                                                         TransferMode) {
    return std::make_shared<URLSessionDownloadTransport>();
}

void DownloadCoordinator::validate(const DownloadPlan &plan) {
    validatePlan(plan);
}

StagedBytes DownloadCoordinator::bytesPresent(const ModelStore &store, const DownloadPlan &plan) {
    return StagedBytes::count(store, plan);
}

// The caller holds m_mutex; the list is a copy that stays valid after the lock is released.
std::vector<DownloadStatus> DownloadCoordinator::publishedList() const {
    std::vector<DownloadStatus> list;
    list.reserve(m_jobs.size());
    // The map keeps its keys in ascending order.
    for (const auto &[id, job] : m_jobs) {
        list.push_back(job.status);
    }
    return list;
}

// Called with m_mutex held, after the change it announces. An observer whose yield returns false
// is removed.
void DownloadCoordinator::publish() {
    const std::vector<DownloadStatus> list = publishedList();
    std::erase_if(m_observers, [&](const auto &observer) { return !observer.yield(list); });
}

std::vector<DownloadStatus> DownloadCoordinator::statuses() const {
    const std::lock_guard lock(m_mutex);
    return publishedList();
}

std::optional<DownloadStatus> DownloadCoordinator::status(std::string_view id) const {
    const std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end()) {
        return std::nullopt;
    }
    return found->second.status;
}

core::AsyncStream<std::vector<DownloadStatus>> DownloadCoordinator::updates() {
    // With newest-only buffering a slow consumer skips intermediate lists and still gets the
    // latest one. The first list and the registration share one lock, so no change can slip in
    // between them.
    auto [stream, continuation] = core::AsyncStream<std::vector<DownloadStatus>>::makeStream(
        core::StreamBuffering::newestOnly);
    const std::lock_guard lock(m_mutex);
    continuation.yield(publishedList());
    // A stream its consumer dropped is let go at the next publication.
    m_observers.push_back(std::move(continuation));
    return std::move(stream);
}

// Returns the status once the phase is no longer active, or nothing when the id is not listed. The
// job is looked up afresh after each wait, since a new run may have replaced the one waited for. A
// requested `stop` ends either wait with core::CancellationError.
std::optional<DownloadStatus> DownloadCoordinator::waitUntilSettled(std::string_view id,
                                                                    const std::stop_token &stop) {
    for (;;) {
        std::shared_ptr<Task> task;
        {
            const std::lock_guard lock(m_mutex);
            const auto found = m_jobs.find(id);
            if (found == m_jobs.end()) {
                return std::nullopt;
            }
            if (!found->second.status.phase.isActive()) {
                return found->second.status;
            }
            task = found->second.task;
        }
        if (task) {
            task->waitEnded(stop);
        } else {
            // An active job without a task has nothing to wait on, so it is polled with a short
            // pause rather than in a tight loop.
            core::sleepFor(0.001, stop);
        }
    }
}

DownloadStatus DownloadCoordinator::start(const DownloadPlan &plan) {
    const std::lock_guard lock(m_mutex);
    return startLocked(plan);
}

// The caller holds m_mutex throughout, so two starts of one id cannot both pass the check for an
// active job. That check comes first because the steps after it may change or remove the staging
// folder a running worker uses. The plan is validated before the store is touched.
DownloadStatus DownloadCoordinator::startLocked(const DownloadPlan &plan) {
    if (const auto found = m_jobs.find(plan.id);
        found != m_jobs.end() && found->second.status.phase.isActive()) {
        throw DownloadError::alreadyInProgress(plan.id);
    }
    validatePlan(plan);
    try {
        m_store.prepare();
    } catch (const std::exception &failure) {
        throw DownloadError::storage(describeFailure(failure));
    }
    (void)m_store.migrateLegacyDownload(plan.id);
    // A staging folder of another plan is discarded; an unreadable progress file keeps it, so
    // that the worker can reuse what is there.
    if (const auto persisted = Persisted::read(m_store, plan.id);
        persisted && persisted->plan.fingerprint() != plan.fingerprint()) {
        try {
            (void)m_store.removeStaging(plan.id);
        } catch (const std::exception &) {
            // A staging folder that stays is reused or swept at the next start.
        }
    }
    launch(plan);
    return m_jobs.at(plan.id).status;
}

// Called with m_mutex held. `plan` must not refer into m_jobs, because the entry of that id is
// overwritten here while `plan` is still in use.
void DownloadCoordinator::launch(const DownloadPlan &plan) {
    // Only ended tasks are joined. Joining a running one under the lock would deadlock as soon as
    // its worker tried to report.
    std::erase_if(m_tasks, [](const std::shared_ptr<Task> &task) {
        if (!task->hasEnded()) {
            return false;
        }
        task->join();
        return true;
    });

    const auto existing = m_jobs.find(plan.id);
    // The number goes up with each launch of a listed job, and also on a pause or cancel: run 1,
    // paused to 2, resumes as run 3, and a late report carrying 1 no longer matches.
    const int generation = existing == m_jobs.end() ? 1 : existing->second.generation + 1;
    const StagedBytes present = StagedBytes::count(m_store, plan);

    // The job is built afresh, so speed samples, retries and errors of an earlier run are not
    // carried over. Its progress starts from what is already staged.
    Job job;
    job.plan = plan;
    job.status.id = plan.id;
    job.status.phase = DownloadStatus::Phase::preparing();
    job.status.bytesDone = present.bytes;
    job.status.bytesTotal = plan.totalBytes();
    job.status.filesDone = present.files;
    job.status.filesTotal = static_cast<int>(plan.files.size());
    job.status.replacesInstalled = m_store.isInstalled(plan.id);
    job.generation = generation;

    // The new thread gets the latest task of the same id and waits for it before creating a
    // Worker, so that it does not write into the staging folder while that one is winding down.
    auto task = std::make_shared<Task>();
    std::shared_ptr<Task> previous;
    if (const auto last = m_lastTasks.find(plan.id); last != m_lastTasks.end()) {
        previous = last->second;
    }
    // The thread waits for the lock before its first report, so the job is in place by then.
    task->start([this, previous, plan, generation, bytes = present.bytes](std::stop_token stop) {
        runTask(previous, plan, generation, bytes, stop);
    });
    // The task is held in three places: m_tasks for joining, m_lastTasks to order the next run or
    // a cancel behind it, and the job for waiting and stopping.
    m_tasks.push_back(task);
    m_lastTasks[plan.id] = task;
    job.task = std::move(task);
    m_jobs.insert_or_assign(plan.id, std::move(job));
    publish();
}

// Body of a job's thread. Whatever the wait or the worker throws is kept as `failure` and handed
// to finish(), so a run ends in one place whether it succeeds, fails or is stopped.
void DownloadCoordinator::runTask(const std::shared_ptr<Task> &previous, const DownloadPlan &plan,
                                  int generation, std::int64_t startBytes,
                                  const std::stop_token &stop) {
    const std::string &id = plan.id;
    const auto meter = std::make_shared<ByteMeter>(startBytes);
    std::exception_ptr failure;
    try {
        if (previous) {
            previous->waitEnded(stop);
        }
        // Publishes the meter's reading every quarter of a second, apart from the events the
        // worker sends itself. The ticker starts only after the previous run has ended.
        std::jthread ticker([this, id, generation, meter](std::stop_token tickerStop) {
            for (;;) {
                try {
                    core::sleepFor(tickSeconds, tickerStop);
                } catch (const core::CancellationError &) {
                    return;
                }
                note(id, generation, Event::bytes(meter->value()));
            }
        });
        // A failure is caught here first so that the ticker is stopped in the same way after
        // success and failure.
        try {
            Worker worker{
                m_store,
                m_transport,
                m_configuration,
                plan,
                meter,
                [this, id, generation](const Event &event) { note(id, generation, event); },
                std::make_shared<Flag>()};
            worker.run(stop);
        } catch (...) {
            failure = std::current_exception();
        }
        // The ticker must be gone before finish(): a tick after it could put a speed back on a
        // settled job.
        ticker.request_stop();
        ticker.join();
    } catch (...) {
        failure = std::current_exception();
    }
    // Brings in bytes that arrived after the last tick.
    note(id, generation, Event::bytes(meter->value()));
    finish(id, generation, failure);
}

// Called with m_mutex held; the pointer may be used only while the lock lasts. Null means that the
// job was removed or that another run, a pause or a cancel has taken its place.
DownloadCoordinator::Job *DownloadCoordinator::jobOfGeneration(std::string_view id,
                                                               int generation) {
    const auto found = m_jobs.find(id);
    return found == m_jobs.end() || found->second.generation != generation ? nullptr
                                                                           : &found->second;
}

void DownloadCoordinator::note(const std::string &id, int generation, const Event &event) {
    const std::lock_guard lock(m_mutex);
    Job *const current = jobOfGeneration(id, generation);
    if (current == nullptr) {
        return;
    }
    Job &job = *current;
    DownloadStatus &status = job.status;
    if (const auto *phase = std::get_if<Event::Phase>(&event.value)) {
        status.phase = phase->phase;
        status.currentFile = phase->file;
    } else if (const auto *bytes = std::get_if<Event::Bytes>(&event.value)) {
        const std::int64_t n = bytes->value;
        // An unchanged count is neither sampled nor published, except for the first one: a resumed
        // job starts at the staged count, and the speed window still needs that starting point.
        if (n == status.bytesDone && !job.samples.empty()) {
            return;
        }
        status.bytesDone = n;
        // Without an estimate the earlier speed and remaining time stay as they are.
        if (const auto estimate = job.samples.add(Clock::now(), n, status.bytesTotal)) {
            status.bytesPerSecond = estimate->bytesPerSecond;
            status.etaSeconds = estimate->etaSeconds;
        }
    } else if (const auto *done = std::get_if<Event::FileDone>(&event.value)) {
        status.sha256[done->path] = done->sha256;
        // The file count is taken from the event and not counted up here, so files that were
        // staged before this run stay included.
        status.filesDone = done->files;
    } else if (const auto *background = std::get_if<Event::Background>(&event.value)) {
        status.usesBackgroundSession = background->value;
    } else if (std::holds_alternative<Event::Fallback>(event.value)) {
        status.usedFallback = true;
    } else if (std::holds_alternative<Event::Retry>(event.value)) {
        status.retries += 1;
    }
    publish();
}

// Settles a job from its run's outcome. After a pause or cancel the generation no longer matches,
// so the phase set by those calls stands.
void DownloadCoordinator::finish(const std::string &id, int generation,
                                 const std::exception_ptr &failure) {
    const std::lock_guard lock(m_mutex);
    Job *const current = jobOfGeneration(id, generation);
    if (current == nullptr) {
        return;
    }
    Job &job = *current;
    DownloadStatus &status = job.status;
    status.bytesPerSecond.reset();
    status.etaSeconds.reset();
    status.currentFile.reset();
    // This runs on the task's own thread, and destroying the Task here would make the thread join
    // itself. The reference in m_tasks, or the destructor's local list, keeps it alive.
    job.task.reset();
    if (!failure) {
        status.phase = DownloadStatus::Phase::completed();
        // A finished run shows full totals even if the meter's last reading fell short of them.
        status.bytesDone = status.bytesTotal;
        status.filesDone = status.filesTotal;
    } else {
        try {
            std::rethrow_exception(failure);
        } catch (const core::CancellationError &) {
            // A stop without a pause() call, such as the one from the destructor, ends here. It
            // does not set userPaused, the flag that keeps continueInterrupted() from relaunching
            // a job.
            status.phase = DownloadStatus::Phase::paused();
        } catch (const DownloadError &error) {
            status.phase = DownloadStatus::Phase::failed(error);
        } catch (...) {
            status.phase = DownloadStatus::Phase::failed(
                DownloadError::sourceFailed(id, core::ZorvaError::wrap(failure).message()));
        }
        // Counted from the staging folder and not the meter, so the figure shown is the one a
        // resume would start from.
        status.bytesDone = StagedBytes::count(m_store, job.plan).bytes;
    }
    publish();
}

// For use after the lock was given up during a wait: null tells that the job has gone or has moved
// to another phase meanwhile. The caller holds m_mutex again.
DownloadCoordinator::Job *DownloadCoordinator::jobStillIn(std::string_view id,
                                                          DownloadStatus::Phase::Kind kind) {
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end() || found->second.status.phase.kind() != kind) {
        return nullptr;
    }
    return &found->second;
}

// The stop was requested, so the wait is bounded by the worker's next cancellation check.
void DownloadCoordinator::stopAndWait(const std::shared_ptr<Task> &task) {
    // Must be called without m_mutex, which the worker may need in order to finish, and not from
    // the worker's own thread, which would wait for itself. The empty stop token means the wait
    // cannot be cancelled.
    if (task) {
        task->requestStop();
        task->waitEnded({});
    }
}

// Works in two steps: the status changes and is published at once, then the call blocks until the
// worker has ended and records the pause on disk. Jobs that are not active are left alone.
void DownloadCoordinator::pause(std::string_view id) {
    std::shared_ptr<Task> stopped;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_jobs.find(id);
        if (found == m_jobs.end() || !found->second.status.phase.isActive()) {
            return;
        }
        Job &job = found->second;
        job.generation += 1;
        stopped = std::exchange(job.task, nullptr);
        job.status.phase = DownloadStatus::Phase::paused();
        job.status.bytesPerSecond.reset();
        job.status.etaSeconds.reset();
        publish();
    }
    stopAndWait(stopped);
    const std::lock_guard lock(m_mutex);
    // A resume or start during the wait makes the job active again, and the pause must then not be
    // recorded.
    if (jobStillIn(id, DownloadStatus::Phase::Kind::paused) == nullptr) {
        return;
    }
    try {
        // Read after the wait, so the flag is added to the progress as the ended worker left it.
        // Without a progress file nothing is recorded.
        auto persisted = Persisted::read(m_store, id);
        if (persisted) {
            persisted->userPaused = true;
            persisted->write(Persisted::location(m_store.stagingDirectory(id)));
        }
    } catch (const std::exception &) {
        // The pause holds for this session; a restart then resumes the download.
    }
}

// Accepts any inactive job, so a failed or cancelled one can be run again too; for a completed one
// it does nothing. The plan is copied because launch() overwrites the entry that holds it.
void DownloadCoordinator::resume(std::string_view id) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end()) {
        throw DownloadError::unknownDownload(std::string(id));
    }
    const DownloadStatus::Phase &phase = found->second.status.phase;
    if (phase.isActive()) {
        throw DownloadError::alreadyInProgress(std::string(id));
    }
    if (phase.kind() == DownloadStatus::Phase::Kind::completed) {
        return;
    }
    // The worker validates the plan again.
    launch(DownloadPlan(found->second.plan));
}

// Also takes jobs that are paused or have failed, so their staged files are removed too. The entry
// stays listed as cancelled until forget() drops it.
void DownloadCoordinator::cancel(std::string_view id) {
    std::shared_ptr<Task> last;
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_jobs.find(id);
        if (found == m_jobs.end() ||
            found->second.status.phase.kind() == DownloadStatus::Phase::Kind::completed) {
            return;
        }
        Job &job = found->second;
        job.generation += 1;
        job.task.reset();
        job.status.phase = DownloadStatus::Phase::cancelled();
        job.status.bytesDone = 0;
        job.status.bytesPerSecond.reset();
        job.status.etaSeconds.reset();
        job.status.currentFile.reset();
        publish();
        // Also a worker that a pause stopped and that is still winding down: the folder goes
        // only once nothing writes into it.
        if (const auto newest = m_lastTasks.find(id); newest != m_lastTasks.end()) {
            last = newest->second;
        }
    }
    stopAndWait(last);
    const std::lock_guard lock(m_mutex);
    // If the id was started again during the wait, the staging folder belongs to the new run and
    // must stay.
    if (jobStillIn(id, DownloadStatus::Phase::Kind::cancelled) == nullptr) {
        return;
    }
    try {
        (void)m_store.removeStaging(id);
    } catch (const std::exception &) {
        // A staging folder that stays is swept at the next start.
    }
}

// Drops only the list entry. Staged files remain, so a later restore() can list the download
// again.
void DownloadCoordinator::forget(std::string_view id) {
    const std::lock_guard lock(m_mutex);
    const auto found = m_jobs.find(id);
    if (found == m_jobs.end() || found->second.status.phase.isActive()) {
        return;
    }
    m_jobs.erase(found);
    publish();
}

// Lists staged downloads as paused without starting any of them; continueInterrupted() does that.
// Ids already listed are skipped, so a repeated call leaves current jobs as they are. Older
// downloads are migrated before the staging root is read, so that what this puts there is found in
// the same call.
std::vector<DownloadStatus> DownloadCoordinator::restore() {
    const std::lock_guard lock(m_mutex);
    (void)m_store.finishInterruptedInstalls();
    for (const std::string &name : listFolderNames(m_store.root())) {
        if (ModelPath::isSafeID(name) && !m_jobs.contains(name)) {
            (void)m_store.migrateLegacyDownload(name);
        }
    }
    for (const std::string &name : listFolderNames(m_store.stagingRoot())) {
        if (!ModelPath::isSafeID(name) || m_jobs.contains(name)) {
            continue;
        }
        const auto persisted = Persisted::read(m_store, name);
        // The folder name becomes the job's key while the store finds folders by plan id, so the
        // two must agree.
        if (!persisted || persisted->plan.id != name) {
            continue;
        }
        try {
            validatePlan(persisted->plan);
        } catch (const DownloadError &) {
            // One plan that does not validate is passed over, and the remaining folders are still
            // restored.
            continue;
        }
        const DownloadPlan &plan = persisted->plan;
        const StagedBytes present = StagedBytes::count(m_store, plan);
        Job job;
        job.plan = plan;
        job.status.id = name;
        job.status.phase = DownloadStatus::Phase::paused();
        job.status.bytesDone = present.bytes;
        job.status.bytesTotal = plan.totalBytes();
        job.status.filesDone = present.files;
        job.status.filesTotal = static_cast<int>(plan.files.size());
        job.status.usedFallback = persisted->usedFallback;
        job.status.sha256 = persisted->trustedVerified(plan);
        job.status.replacesInstalled = m_store.isInstalled(name);
        m_jobs.emplace(name, std::move(job));
    }
    publish();
    return publishedList();
}

// Relaunches paused jobs that have a readable progress file and were not paused by pause(), and
// returns their ids in ascending order.
std::vector<std::string> DownloadCoordinator::continueInterrupted() {
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> relaunched;
    for (const auto &[id, job] : m_jobs) {
        if (job.status.phase.kind() != DownloadStatus::Phase::Kind::paused || job.task ||
            !ModelPath::isSafeID(id)) {
            continue;
        }
        const auto persisted = Persisted::read(m_store, id);
        // A progress file without the flag counts as interrupted.
        if (!persisted || persisted->userPaused.value_or(false)) {
            continue;
        }
        relaunched.push_back(id);
    }
    // The ids are gathered first because launch() rewrites entries of m_jobs, which the loop above
    // is still walking through.
    for (const std::string &id : relaunched) {
        launch(DownloadPlan(m_jobs.at(id).plan));
    }
    return relaunched;
}

InstalledVerification DownloadCoordinator::verifyInstalled(std::string_view id,
                                                           const std::stop_token &stop) const {
    // The callback returns false once `stop` is requested. m_mutex is not taken, so a long
    // verification does not hold up downloads or status queries.
    return m_store.verifyInstalled(id, [&stop] { return !stop.stop_requested(); });
}

std::optional<ModelUpdate> DownloadCoordinator::availableUpdate(const LocalModelCard &card) const {
    return m_store.availableUpdate(card);
}

std::vector<ModelUpdate> DownloadCoordinator::availableUpdates(const ModelCatalog &catalog) const {
    return m_store.availableUpdates(catalog);
}

DownloadStatus DownloadCoordinator::start(const ModelUpdate &update) {
    return start(DownloadPlan::fromCard(update.card, m_sourcePolicy, m_sourceSettings));
}

// Downloads an installed model again from its own card. It goes through start(), so an active job
// of that plan's id makes it throw, and files already staged for the same plan count toward the
// new run.
DownloadStatus DownloadCoordinator::repair(std::string_view id) {
    const auto card = m_store.installedCard(id);
    if (!card) {
        throw DownloadError::unknownDownload(std::string(id));
    }
    return start(DownloadPlan::fromCard(*card, m_sourcePolicy, m_sourceSettings));
}

} // namespace zorva::local
