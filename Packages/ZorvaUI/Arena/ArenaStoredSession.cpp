/*
 * Loads a stored comparison into the controller's state, and renames it, picks its winner or
 * exports it. Each operation queues a job on the serial queue of m_runs; the job works on a
 * captured store and not on the controller, and its completion callback then updates m_state or
 * fills the returned future. Because reads and writes share that queue, a load or an export sees
 * the writes queued before it. Load and the two edits report errors through m_state.failure, while
 * export fails its future.
 */
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <algorithm>
#include <set>

namespace zorva::ui {
namespace {

using persistence::ArenaEntryRecord;
using persistence::ArenaEntryStatus;

// What loading read, and repaired in the store where no lane of this process runs the entry.
struct LoadedComparison {
    std::optional<core::ModelFusion::Result> fusion;
    // Empty means the load failed, and then failure is set; load decides on this field alone.
    std::optional<persistence::ArenaSessionRecord> session;
    std::vector<ArenaEntryRecord> entries;
    std::optional<core::ZorvaError> failure;
};

bool isUnfinished(const ArenaEntryRecord &entry) {
    return entry.status == ArenaEntryStatus::pending || entry.status == ArenaEntryStatus::streaming;
}

// Reads the fusion setting, then the session, then its entries, and marks unfinished entries as
// stopped. The fusion read stands outside the try, so an exception from it leaves this function
// and is caught where load takes the result.
LoadedComparison readComparison(const persistence::ZorvaStore &store, const std::string &id,
                                const std::set<std::string> &running) {
    LoadedComparison loaded;
    loaded.fusion = persistence::readableSetting<core::ModelFusion::Result>(
        store, std::string(ArenaController::fusionSettingPrefix) + id);
    try {
        loaded.session = persistence::arenaSession(store, id);
        if (!loaded.session) {
            loaded.failure = core::ZorvaError::invalidRequest("This comparison no longer exists.");
            return loaded;
        }
        loaded.entries = persistence::arenaEntries(store, id);
    } catch (...) {
        // The session may already have been read when reading the entries threw. Without this
        // reset load would take the result for a success and show a comparison with no lanes.
        loaded.session = std::nullopt;
        loaded.failure = core::ZorvaError::wrap(std::current_exception());
        return loaded;
    }
    // For example, with A finished, B streaming and running, and C pending but not running: A
    // stays as it is, B and C are returned as stopped, and only C is written back.
    for (auto &entry : loaded.entries) {
        if (!isUnfinished(entry)) {
            continue;
        }
        entry.status = ArenaEntryStatus::stopped;
        entry.stopReason = core::StopReason::cancelled;
        // A lane still running writes its own end, which this must not overwrite.
        if (!running.contains(entry.id)) {
            // Caught for each entry, so that one failed update neither ends the repair of the rest
            // nor fails the load.
            try {
                persistence::updateArenaEntry(store, entry);
            } catch (...) {
                // Shown stopped all the same; the next load tries again.
            }
        }
    }
    return loaded;
}

} // namespace

QFuture<void> ArenaController::load(std::string sessionID) {
    assign(m_state.isLoading, true, ArenaChange::isLoading);
    // Taken now: an entry not running now has had its final row queued before this read, and
    // one launched later writes after it.
    std::set<std::string> running;
    for (const auto &id : m_runs.runningEntries()) {
        running.insert(id);
    }
    const Completion<void> done;
    m_runs.writes().runSeriallyFor<LoadedComparison>(
        *this,
        [store = m_store, sessionID = std::move(sessionID), running = std::move(running)](
            std::stop_token) { return readComparison(*store, sessionID, running); },
        [this, done](JobResult<LoadedComparison> &result) {
            LoadedComparison loaded;
            try {
                // Whatever escaped the job gets the same shape as a failed read: no session and a
                // failure.
                loaded = std::move(result.get());
            } catch (...) {
                loaded.failure = core::ZorvaError::wrap(std::current_exception());
            }
            // Fusion state is replaced before the session check, so a failed load also drops the
            // previous fusion text and error. The previous session and lanes stay in place in that
            // case.
            assign(m_state.fusion, std::move(loaded.fusion), ArenaChange::fusion);
            assign(m_state.fusionLive, std::string(), ArenaChange::fusionLive);
            assign(m_state.fusionError, std::optional<core::ZorvaError>(),
                   ArenaChange::fusionError);
            if (!loaded.session) {
                assign(m_state.failure, std::move(loaded.failure), ArenaChange::failure);
                assign(m_state.isLoading, false, ArenaChange::isLoading);
                done.finish();
                return;
            }
            // Both flags are taken before the session and the entries are moved from below.
            const bool blind = loaded.session->blind;
            const bool anyWinner =
                std::any_of(loaded.entries.begin(), loaded.entries.end(),
                            [](const ArenaEntryRecord &entry) { return entry.isWinner; });
            assign(m_state.session, std::move(loaded.session), ArenaChange::session);
            std::vector<ArenaLane> lanes;
            lanes.reserve(loaded.entries.size());
            for (auto &entry : loaded.entries) {
                lanes.push_back(ArenaLane{.entry = std::move(entry)});
            }
            setLanes(std::move(lanes));
            // A blind comparison stays hidden until it has a winner: blind without one gives
            // false, blind with one gives true, and one that is not blind gives true.
            setRevealed(!blind || anyWinner);
            assign(m_state.failure, std::optional<core::ZorvaError>(), ArenaChange::failure);
            assign(m_state.isLoading, false, ArenaChange::isLoading);
            done.finish();
        });
    return done.future();
}

// Runs write as a queued job and calls apply only if it did not throw, so the state does not show
// a change the store refused. The future finishes normally either way; a caller learns of an error
// from m_state.failure.
QFuture<void> ArenaController::writeThen(std::function<void(persistence::ZorvaStore &)> write,
                                         std::function<void()> apply) {
    const Completion<void> done;
    m_runs.writes().runSeriallyFor<bool>(
        *this,
        [store = m_store, write = std::move(write)](std::stop_token) {
            write(*store);
            // The value carries no meaning; result.get() is called only to surface an exception.
            return true;
        },
        [this, done, apply = std::move(apply)](JobResult<bool> &result) {
            try {
                (void)result.get();
            } catch (...) {
                assign(m_state.failure,
                       std::optional(core::ZorvaError::wrap(std::current_exception())),
                       ArenaChange::failure);
                done.finish();
                return;
            }
            apply();
            done.finish();
        });
    return done.future();
}

// An empty entryID clears the winner. That does not hide the lanes again, since apply reveals but
// does not conceal.
QFuture<void> ArenaController::pickWinner(std::optional<std::string> entryID) {
    if (!m_state.session) {
        return Completion<void>::ready();
    }
    return writeThen(
        [sessionID = m_state.session->id, entryID](persistence::ZorvaStore &store) {
            persistence::setArenaWinner(store, sessionID, entryID);
        },
        [this, entryID] {
            // Copied when the write has finished, not when it was asked for, so lane progress made
            // in between is kept.
            auto lanes = m_state.lanes;
            for (auto &lane : lanes) {
                lane.entry.isWinner = entryID && lane.entry.id == *entryID;
            }
            setLanes(std::move(lanes));
            if (entryID) {
                setRevealed(true);
            }
        });
}

QFuture<void> ArenaController::rename(std::string title) {
    if (!m_state.session) {
        return Completion<void>::ready();
    }
    // Trimmed once, so the store and the shown session get the same title. A title of spaces alone
    // is passed on as an empty string.
    auto trimmed = std::string(core::text::trimmed(title));
    return writeThen(
        [id = m_state.session->id, trimmed](persistence::ZorvaStore &store) {
            persistence::renameArenaSession(store, id, trimmed);
        },
        [this, trimmed] {
            // Checked again because the state may have changed while the write waited in the
            // queue.
            if (m_state.session) {
                auto session = *m_state.session;
                session.title = trimmed;
                assign(m_state.session, std::optional(std::move(session)), ArenaChange::session);
            }
        });
}

// The session id and the choice to anonymize are fixed when this is called, so a reveal while the
// job waits does not change the document.
QFuture<std::string> ArenaController::exportSession(persistence::ExportFormat format) {
    const Completion<std::string> done;
    if (!m_state.session) {
        done.fail(std::make_exception_ptr(
            core::ZorvaError::invalidRequest("There is no comparison to export.")));
        return done.future();
    }
    // After the writes queued so far, so that the document holds every row shown.
    m_runs.writes().runSeriallyFor<std::string>(
        *this,
        [store = m_store, id = m_state.session->id, format,
         anonymized = isBlindHidden() ? persistence::Anonymized::yes
                                      : persistence::Anonymized::no](std::stop_token) {
            return persistence::exportArenaSession(*store, id, format, anonymized);
        },
        [done](JobResult<std::string> &result) {
            if (result.failure) {
                done.fail(result.failure);
            } else {
                done.finish(std::move(*result.value));
            }
        });
    return done.future();
}

} // namespace zorva::ui
