/*
 * Keeps the request log page's state in step with the store and carries out its clearing.
 * observe() opens a stream of changes to the diagnostic table; a change starts a read on the
 * observation's scope, and the read ends in apply() or fail(), which update the state and emit
 * changed() when something differs. clear() runs on the application's scope instead and leaves the
 * items alone: the rows go from the page through the next observed read.
 */
#include "ZorvaUI/Lab/DiagnosticsLab/DiagnosticsLabController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Export/DataControls.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <QPointer>

#include <utility>

namespace zorva::ui {
namespace {

// Passes whatever was thrown through ZorvaError::wrap, so that the page and the toasts get a
// message for any exception type.
QString wrappedMessage(std::exception_ptr failure) {
    return QString::fromStdString(core::ZorvaError::wrap(std::move(failure)).message());
}

} // namespace

DiagnosticsLabController::DiagnosticsLabController(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_app(app) {}

DiagnosticsLabController::~DiagnosticsLabController() {
    // The read callbacks hold a plain `this`, so the scope they run on is dropped while the state
    // they write to still exists.
    m_observation.reset();
}

std::int64_t DiagnosticsLabController::capacity() const {
    return m_app.store().options().diagnosticsCapacity;
}

void DiagnosticsLabController::observe() {
    m_observation = std::make_unique<RunnerScope>(*this, m_app.runner());
    RunnerScope &scope = *m_observation;
    // An optional lets the try cover just the opening of the stream, while the stream itself is
    // used after it.
    std::optional<core::AsyncStream<persistence::StoreChange>> changes;
    try {
        changes.emplace(m_app.store().changes({persistence::ZorvaTable::diagnostic}));
    } catch (...) {
        // The scope stays set here, so the page's showEvent tries again only after a hide has
        // dropped it.
        fail(wrappedMessage(std::current_exception()));
        return;
    }
    observeStream(scope, std::move(*changes), [this, &scope](persistence::StoreChange) {
        // Tells the observer that this read is over. It has to finish after a failure too, or the
        // observer would go on waiting for it.
        const Completion<void> done;
        ++m_reads;
        // What changed is ignored and the newest rows are read afresh. The job captures the store,
        // not the controller; just the completion touches members.
        scope.run<std::vector<core::RequestDiagnostic>>(
            [store = m_app.sharedStore()](std::stop_token) {
                return persistence::diagnostics(*store, diagnosticsReadLimit);
            },
            [this, done](JobResult<std::vector<core::RequestDiagnostic>> &result) {
                try {
                    apply(std::move(result.get()));
                } catch (...) {
                    fail(wrappedMessage(std::current_exception()));
                }
                done.finish();
            });
        return done.future();
    });
}

void DiagnosticsLabController::stopObserving() {
    m_observation.reset();
}

void DiagnosticsLabController::setFilter(std::optional<core::ProviderKind> filter) {
    if (m_state.filter != filter) {
        m_state.filter = filter;
        Q_EMIT changed(DiagnosticsChange::filter);
    }
}

void DiagnosticsLabController::setConfirmClear(bool shown) {
    if (m_state.confirmClear != shown) {
        m_state.confirmClear = shown;
        Q_EMIT changed(DiagnosticsChange::confirmClear);
    }
}

void DiagnosticsLabController::clear() {
    // On the application's scope, so that a page closed meanwhile still gets its toast.
    m_app.jobs().runSerially<persistence::DeletionResult>(
        [store = m_app.sharedStore()](std::stop_token) {
            return persistence::deleteAllDiagnostics(*store);
        },
        [app = &m_app, self = QPointer<DiagnosticsLabController>(this)](
            JobResult<persistence::DeletionResult> &result) {
            // The controller may be gone by now, hence the QPointer. Resetting the filter keeps a
            // page from staying on a provider whose rows were just deleted; after a failure the
            // filter is left as it was.
            try {
                const auto deleted = result.get();
                if (self) {
                    self->setFilter(std::nullopt);
                }
                show(*app, clearedToast(deleted.rowsDeleted), design::Toast::Kind::success);
            } catch (...) {
                show(*app, wrappedMessage(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

void DiagnosticsLabController::apply(std::vector<core::RequestDiagnostic> items) {
    DiagnosticsChanges changes;
    // Absent items differ from an empty vector, so a first read without rows still emits and takes
    // the page from loading to empty.
    if (m_state.items != items) {
        m_state.items = std::move(items);
        changes |= DiagnosticsChange::items;
    }
    if (m_state.error) {
        m_state.error.reset();
        changes |= DiagnosticsChange::error;
    }
    if (changes) {
        Q_EMIT changed(changes);
    }
}

// Leaves the items of the last good read in place. The same message twice in a row emits nothing.
void DiagnosticsLabController::fail(const QString &message) {
    if (m_state.error != message) {
        m_state.error = message;
        Q_EMIT changed(DiagnosticsChange::error);
    }
}

} // namespace zorva::ui
