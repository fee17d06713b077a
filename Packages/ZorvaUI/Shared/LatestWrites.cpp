/*
 * Keeps the newest write per key in a map shared between the GUI thread and the serial jobs. The
 * write method stores an entry and queues a job if the key had none waiting; the job takes
 * whatever the entry holds when it starts. Values 1, 2 and 3 set before the job starts thus cost
 * one job, which writes 3.
 */
#include "ZorvaUI/Shared/LatestWrites.hpp"

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <map>
#include <mutex>
#include <optional>
#include <utility>

namespace zorva::ui {
namespace {

struct LatestWriteFailure {
    LatestWrites::Failed told;
    std::exception_ptr failure;
};

} // namespace

struct LatestWrites::Pending {
    struct Entry {
        Write write;
        Failed failed;
    };
    std::mutex mutex;
    // The newest write of each key whose job has not started yet; a key present has its job
    // queued.
    std::map<std::string, Entry> queued;

    // Moves the entry out under the lock, so the write itself runs unlocked and the GUI thread
    // never waits for it. With the key gone, a write made meanwhile queues a job of its own.
    std::optional<Entry> take(const std::string &key) {
        const std::scoped_lock lock(mutex);
        const auto found = queued.find(key);
        if (found == queued.end()) {
            return std::nullopt;
        }
        Entry entry = std::move(found->second);
        queued.erase(found);
        return entry;
    }
};

LatestWrites &LatestWrites::of(AppModel &app) {
    // The instance is a direct child of the model, so the object tree serves as the registry and
    // also deletes it.
    if (auto *writes = app.findChild<LatestWrites *>(QString(), Qt::FindDirectChildrenOnly)) {
        return *writes;
    }
    return *new LatestWrites(app);
}

LatestWrites::LatestWrites(AppModel &app)
    : QObject(&app)
    , m_app(app)
    , m_pending(std::make_shared<Pending>()) {}

void LatestWrites::write(const std::string &key, Write write, Failed failed) {
    {
        const std::scoped_lock lock(m_pending->mutex);
        const auto [at, added] =
            m_pending->queued.insert_or_assign(key, Pending::Entry{std::move(write), nullptr});
        at->second.failed = std::move(failed);
        if (!added) {
            // Its job is queued already and takes this one.
            return;
        }
    }
    // The job holds the shared state and not this object, so it can still run after this object is
    // gone.
    m_app.jobs().runSerially<std::optional<LatestWriteFailure>>(
        [pending = m_pending, key](std::stop_token) -> std::optional<LatestWriteFailure> {
            auto entry = pending->take(key);
            // Empty after dropQueued, or when an earlier job has already taken a write queued
            // since the drop.
            if (!entry) {
                return std::nullopt;
            }
            try {
                entry->write();
            } catch (...) {
                // The callback travels back with the exception, to be called with the job's
                // result; without a callback the failure ends here.
                if (entry->failed) {
                    return LatestWriteFailure{std::move(entry->failed), std::current_exception()};
                }
            }
            return std::nullopt;
        },
        [](JobResult<std::optional<LatestWriteFailure>> &result) {
            if (result.value && *result.value) {
                (*result.value)->told((*result.value)->failure);
            }
        });
}

void LatestWrites::dropQueued() {
    const std::scoped_lock lock(m_pending->mutex);
    // The jobs stay queued and find nothing to take.
    m_pending->queued.clear();
}

} // namespace zorva::ui
