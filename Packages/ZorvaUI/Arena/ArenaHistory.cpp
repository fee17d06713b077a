/*
 * Reads the stored comparisons on a runner, keeps the last list and signals when the list or the
 * error changes. Every read passes through readOn(), whose outcome lands in applyRead() or
 * applyFailure(); observe() repeats it as the store changes, reload() does it once. rename() and
 * remove() write to the store only, and the state follows with the next read. Work is split over
 * two scopes: m_observation can end with the page, while m_jobs lasts as long as the controller.
 */
#include "ZorvaUI/Arena/ArenaHistory.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <utility>

namespace zorva::ui {
namespace {

using Sessions = std::vector<persistence::ArenaSessionRecord>;

// Meant for catch (...) blocks, where the type is unknown: wrapping gives whatever was thrown a
// message to show.
QString errorMessage(const std::exception_ptr &failure) {
    return QString::fromStdString(core::ZorvaError::wrap(failure).message());
}

} // namespace

ArenaHistoryRow arenaHistoryRow(const persistence::ArenaSessionRecord &record,
                                const std::string &locale, const std::string &timeZone) {
    return ArenaHistoryRow{
        .title = record.title.empty() ? QStringLiteral("Untitled comparison")
                                      : QString::fromStdString(record.title),
        .prompt = QString::fromStdString(record.prompt),
        .date = QString::fromStdString(formatDate(record.createdAt, locale, timeZone)),
        .blind = record.blind,
    };
}

ArenaHistoryController::ArenaHistoryController(std::shared_ptr<persistence::ZorvaStore> store,
                                               Runner &runner, Toaster toast, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_runner(runner)
    , m_toast(std::move(toast))
    , m_jobs(std::make_unique<RunnerScope>(*this, runner)) {}

// The result handlers use `this`, so both scopes end here, while the members and the QObject base
// are still whole.
ArenaHistoryController::~ArenaHistoryController() {
    m_observation.reset();
    m_jobs.reset();
}

void ArenaHistoryController::applyRead(Sessions sessions) {
    // An unchanged list is not signalled. An absent list differs from an empty one, so the first
    // read of an empty store does signal, and a page can tell "nothing stored" from "not read
    // yet".
    if (m_state.sessions != sessions) {
        m_state.sessions = std::move(sessions);
        Q_EMIT changed(ArenaHistoryChange::sessions);
    }
    if (m_state.error) {
        m_state.error.reset();
        Q_EMIT changed(ArenaHistoryChange::error);
    }
}

// Repeating the same failure signals once. After a first successful read the list is never absent
// again, so from then on failures leave the state as it is.
void ArenaHistoryController::applyFailure(const QString &message) {
    // A later failure keeps the list on show, silently.
    if (!m_state.sessions && m_state.error != message) {
        m_state.error = message;
        Q_EMIT changed(ArenaHistoryChange::error);
    }
}

void ArenaHistoryController::observe() {
    m_observation = std::make_unique<RunnerScope>(*this, m_runner);
    RunnerScope &scope = *m_observation;
    // Optional so that the stream can be made inside the try block and still be used after it.
    std::optional<core::AsyncStream<persistence::StoreChange>> changes;
    try {
        changes.emplace(m_store->changes(persistence::tableGroups::arena()));
    } catch (...) {
        applyFailure(errorMessage(std::current_exception()));
        return;
    }
    // The handler refers to the scope owned by m_observation and returns the read's future, by
    // which one reload is finished before the next starts.
    observeStream(scope, std::move(*changes),
                  [this, &scope](persistence::StoreChange) { return readOn(scope); });
}

void ArenaHistoryController::stopObserving() {
    m_observation.reset();
}

// Runs on m_jobs, so stopObserving() does not end it.
QFuture<void> ArenaHistoryController::reload() {
    return readOn(*m_jobs);
}

QFuture<void> ArenaHistoryController::readOn(RunnerScope &scope) {
    const Completion<void> done;
    // The job holds its own share of the store and not the controller; only the result handler
    // touches the state.
    scope.run<Sessions>(
        [store = m_store](std::stop_token) {
            return persistence::arenaSessions(*store, std::nullopt);
        },
        [this, done](JobResult<Sessions> &result) {
            try {
                applyRead(std::move(result.get()));
            } catch (...) {
                applyFailure(errorMessage(std::current_exception()));
            }
            // Finished after success and failure alike, once the state is updated. The future
            // carries no error, so a caller looks at state() for the outcome.
            done.finish();
        });
    return done.future();
}

void ArenaHistoryController::rename(const persistence::ArenaSessionRecord &record,
                                    const QString &title) {
    const auto trimmed = std::string(core::text::trimmed(title.toStdString()));
    // The bool only gives the job a result type. Success stays silent, as the new title shows in
    // the list once it is read again; a failure is shown as a toast.
    m_jobs->runSerially<bool>(
        [store = m_store, id = record.id, trimmed](std::stop_token) {
            persistence::renameArenaSession(*store, id, trimmed);
            return true;
        },
        [toast = m_toast](JobResult<bool> &result) {
            try {
                (void)result.get();
            } catch (...) {
                toast(design::Toast(errorMessage(std::current_exception()),
                                    design::Toast::Kind::error));
            }
        });
}

// Unlike rename(), success is announced too. The row itself stays until a later read no longer
// contains the record.
void ArenaHistoryController::remove(const persistence::ArenaSessionRecord &record) {
    m_jobs->runSerially<bool>(
        [store = m_store, id = record.id](std::stop_token) {
            persistence::deleteArenaSession(*store, id);
            return true;
        },
        [toast = m_toast](JobResult<bool> &result) {
            try {
                (void)result.get();
                toast(design::Toast(QStringLiteral("Comparison deleted"),
                                    design::Toast::Kind::success));
            } catch (...) {
                toast(design::Toast(errorMessage(std::current_exception()),
                                    design::Toast::Kind::error));
            }
        });
}

} // namespace zorva::ui
