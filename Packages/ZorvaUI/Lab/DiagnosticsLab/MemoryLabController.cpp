/*
 * Holds the memory page's state and moves it between the store and the view. Reads end in apply or
 * fail, which compare the result with the state and emit changed only for what differs. Writes run
 * one after another on the app's serial jobs and mostly leave the list alone: the committed change
 * comes back through the observed table and triggers a read. Turning a memory on or off is the
 * exception, as it changes the list first and needs a read of its own when the write fails.
 */
#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

// Any exception is wrapped as a ZorvaError first, so notices and toasts take their message from
// one place.
QString memoryFailure(const std::exception_ptr &failure) {
    return QString::fromStdString(core::ZorvaError::wrap(failure).message());
}

} // namespace

MemoryLabController::MemoryLabController(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_reads(std::make_unique<RunnerScope>(*this, app.runner())) {}

// Both scopes end in the destructor body, while the state that their callbacks write to still
// exists.
MemoryLabController::~MemoryLabController() {
    m_observation.reset();
    m_reads.reset();
}

void MemoryLabController::observe() {
    m_observation = std::make_unique<RunnerScope>(*this, m_app.runner());
    RunnerScope &scope = *m_observation;
    std::optional<core::AsyncStream<persistence::StoreChange>> changes;
    // Opening the stream can throw by itself; the failure then goes to the same error notice as a
    // failed read.
    try {
        changes.emplace(m_app.store().changes({persistence::ZorvaTable::memory}));
    } catch (...) {
        fail(memoryFailure(std::current_exception()));
        return;
    }
    observeStream(scope, std::move(*changes), [this, &scope](persistence::StoreChange) {
        // Finished after a good and a failed read alike. The future returned below stands for the
        // whole read, so a path that skipped finish would leave the observer waiting on it.
        const Completion<void> done;
        scope.run<std::vector<persistence::MemoryRecord>>(
            [store = m_app.sharedStore()](std::stop_token) {
                // Disabled memories are read too, because the page lists them and counts them in
                // its total.
                return persistence::memories(*store, persistence::EnabledOnly::no);
            },
            [this, done](JobResult<std::vector<persistence::MemoryRecord>> &result) {
                try {
                    apply(std::move(result.get()));
                } catch (...) {
                    fail(memoryFailure(std::current_exception()));
                }
                done.finish();
            });
        return done.future();
    });
}

// The state stays as it is, so a page shown again starts from the last list until its new read
// arrives. Reads in m_reads are a separate scope and are not ended here.
void MemoryLabController::stopObserving() {
    m_observation.reset();
}

// A read outside the change stream, for a write that committed nothing.
void MemoryLabController::read() {
    m_reads->run<std::vector<persistence::MemoryRecord>>(
        [store = m_app.sharedStore()](std::stop_token) {
            return persistence::memories(*store, persistence::EnabledOnly::no);
        },
        [this](JobResult<std::vector<persistence::MemoryRecord>> &result) {
            try {
                apply(std::move(result.get()));
            } catch (...) {
                fail(memoryFailure(std::current_exception()));
            }
        });
}

void MemoryLabController::setDraft(const QString &draft) {
    // The comparison also ends the round trip of typing: the field reports its text, the view
    // renders, and an equal text goes no further.
    if (m_state.draft != draft) {
        m_state.draft = draft;
        Q_EMIT changed(MemoryChange::draft);
    }
}

void MemoryLabController::add() {
    const auto text = acceptedMemoryText(m_state.draft);
    if (!text) {
        return;
    }
    // The field empties before the write is done; the job and the callback carry their own copies.
    // A draft of "  tea  " is stored as "tea", and a failure puts back "tea" without the spaces.
    setDraft(QString());
    m_app.jobs().runSerially<persistence::MemoryRecord>(
        [store = m_app.sharedStore(), value = text->toStdString()](std::stop_token) {
            return persistence::addMemory(
                *store, value, std::nullopt, persistence::MemoryEnabled::yes,
                persistence::MemoryOrigin::user, std::nullopt, std::nullopt, core::now());
        },
        [app = &m_app, self = QPointer<MemoryLabController>(this),
         restored = *text](JobResult<persistence::MemoryRecord> &result) {
            try {
                (void)result.get();
            } catch (...) {
                if (self) {
                    self->setDraft(restored);
                }
                show(*app, memoryFailure(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

void MemoryLabController::edit(const persistence::MemoryRecord &memory) {
    // The text must be set before the signal, since the view builds the sheet while handling it
    // and fills the field from editText.
    m_state.editText = QString::fromStdString(memory.text);
    m_state.editing = memory;
    Q_EMIT changed(MemoryChange::editing);
}

void MemoryLabController::setEditText(const QString &text) {
    if (m_state.editText != text) {
        m_state.editText = text;
        Q_EMIT changed(MemoryChange::editing);
    }
}

void MemoryLabController::endEditing() {
    // Cancel, Save and the sheet's own callback all end here, so a second call finds nothing to
    // reset and emits nothing.
    if (m_state.editing) {
        m_state.editing.reset();
        Q_EMIT changed(MemoryChange::editing);
    }
}

void MemoryLabController::update(const persistence::MemoryRecord &memory, const QString &text) {
    // Blank text is not refused here: the caller must check it, as the sheet does by disabling
    // Save. The list is not touched either, and shows the new text after the read that follows the
    // commit.
    const QString trimmed = text.trimmed();
    m_app.jobs().runSerially<bool>(
        [store = m_app.sharedStore(), id = memory.id,
         value = trimmed.toStdString()](std::stop_token) {
            persistence::updateMemory(*store, id, value, std::nullopt, core::now());
            return true;
        },
        [app = &m_app](JobResult<bool> &result) {
            try {
                (void)result.get();
            } catch (...) {
                show(*app, memoryFailure(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

void MemoryLabController::setEnabled(const persistence::MemoryRecord &memory, bool enabled) {
    if (m_state.memories) {
        auto found = std::find_if(
            m_state.memories->begin(), m_state.memories->end(),
            [&memory](const persistence::MemoryRecord &shown) { return shown.id == memory.id; });
        // The list is changed and announced only when the flag differs, but the write below is
        // queued in either case, also for a memory that is no longer in the list.
        if (found != m_state.memories->end() && found->enabled != enabled) {
            found->enabled = enabled;
            Q_EMIT changed(MemoryChange::memories);
        }
    }
    m_app.jobs().runSerially<bool>(
        [store = m_app.sharedStore(), id = memory.id, enabled](std::stop_token) {
            persistence::updateMemory(*store, id, std::nullopt,
                                      enabled ? persistence::MemoryEnabled::yes
                                              : persistence::MemoryEnabled::no,
                                      core::now());
            return true;
        },
        [app = &m_app, self = QPointer<MemoryLabController>(this)](JobResult<bool> &result) {
            try {
                (void)result.get();
            } catch (...) {
                // Nothing committed, so no read follows by itself: read again to show the
                // stored flag instead of the one flipped at once.
                if (self) {
                    self->read();
                }
                show(*app, memoryFailure(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

void MemoryLabController::askToDelete(const persistence::MemoryRecord &memory) {
    m_state.deleting = memory;
    Q_EMIT changed(MemoryChange::deleting);
}

void MemoryLabController::endDeleting() {
    if (m_state.deleting) {
        m_state.deleting.reset();
        Q_EMIT changed(MemoryChange::deleting);
    }
}

void MemoryLabController::delete_(const persistence::MemoryRecord &memory) {
    m_app.jobs().runSerially<bool>(
        [store = m_app.sharedStore(), id = memory.id](std::stop_token) {
            persistence::deleteMemory(*store, id);
            return true;
        },
        [app = &m_app](JobResult<bool> &result) {
            try {
                (void)result.get();
                // Reached only when get did not throw. The row itself leaves with the read that
                // follows the commit.
                show(*app, QStringLiteral("Memory deleted"), design::Toast::Kind::success);
            } catch (...) {
                show(*app, memoryFailure(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

void MemoryLabController::apply(std::vector<persistence::MemoryRecord> memories) {
    MemoryChanges changes;
    // An absent list differs from an empty one, so a first read of no memories still emits and
    // takes the page from loading to its empty line. A read equal to the shown list emits nothing.
    if (m_state.memories != memories) {
        m_state.memories = std::move(memories);
        changes |= MemoryChange::memories;
    }
    if (m_state.error) {
        m_state.error.reset();
        changes |= MemoryChange::error;
    }
    // A read that brings new memories and clears an error is announced once with both flags, so
    // the view renders once.
    if (changes) {
        Q_EMIT changed(changes);
    }
}

// The memories of the last good read are kept. The same message twice in a row emits only the
// first time.
void MemoryLabController::fail(const QString &message) {
    if (m_state.error != message) {
        m_state.error = message;
        Q_EMIT changed(MemoryChange::error);
    }
}

} // namespace zorva::ui
