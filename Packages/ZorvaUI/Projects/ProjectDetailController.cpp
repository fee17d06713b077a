/*
 * Keeps what the project editor shows in one state value and moves it to and from the store.
 * Setters copy the state, change a field and hand it to publish(), which works out what differs
 * and signals it. load() reads the project with its lists in one job and merges them into the
 * state. Writes go through serialProjectWrite() in the order they were queued, then either take
 * over the written record or call load() again. Their callbacks can run after the editor is gone,
 * so they carry the values they need and touch the controller only when told it is alive.
 */
#include "ZorvaUI/Projects/ProjectDetailController.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Documents/DocumentStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/Projects/ProjectStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Projects/ProjectChatRefresh.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QPointer>

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

using persistence::ProjectRecord;
using persistence::ZorvaStore;

// The result of one load, filled off the GUI thread. An empty `project` means that it was not
// found or could not be read, and the lists are then empty too.
struct ProjectDetailRead {
    std::optional<ProjectRecord> project;
    std::vector<persistence::ConversationRecord> conversations;
    std::vector<persistence::DocumentRecord> documents;
    std::vector<persistence::DocumentRecord> unfiledDocuments;
    std::vector<persistence::MemoryRecord> memories;
};

// The read's value, or empty when it fails.
template <class T, class Read>
T readOrEmpty(Read read) {
    // Catching around each read separately keeps one failure from costing the rest: if the
    // memories cannot be read, the conversations and documents still arrive.
    try {
        return read();
    } catch (...) {
        return T{};
    }
}

ProjectDetailRead readProjectDetail(const ZorvaStore &store, const std::string &id) {
    ProjectDetailRead read;
    read.project =
        readOrEmpty<std::optional<ProjectRecord>>([&] { return persistence::project(store, id); });
    // Without the project its lists have no use, and load() discards such a result.
    if (!read.project) {
        return read;
    }
    read.conversations = readOrEmpty<std::vector<persistence::ConversationRecord>>(
        [&] { return persistence::conversationsInProject(store, id); });
    read.documents = readOrEmpty<std::vector<persistence::DocumentRecord>>(
        [&] { return persistence::documentsInProject(store, id); });
    read.unfiledDocuments = readOrEmpty<std::vector<persistence::DocumentRecord>>([&] {
        auto all = persistence::documents(store);
        // Documents that belong to some project are dropped, which leaves those that can still be
        // filed here.
        std::erase_if(all, [](const persistence::DocumentRecord &d) { return d.projectID; });
        return all;
    });
    read.memories = readOrEmpty<std::vector<persistence::MemoryRecord>>([&] {
        // Disabled memories are asked for as well, so that the editor lists them. The filter then
        // drops those of other projects and those of none.
        auto all = persistence::memories(store, persistence::EnabledOnly::no);
        std::erase_if(all, [&](const persistence::MemoryRecord &m) { return m.projectID != id; });
        return all;
    });
    return read;
}

using WrittenProject = std::optional<ProjectRecord>;
using ProjectWrite = std::function<WrittenProject(const ZorvaStore &)>;
using ProjectWritten = std::function<void(bool alive, JobResult<WrittenProject> &)>;

// Runs `job(store)` on the serial lane of the application model's jobs, then `apply(alive,
// result)` on the GUI thread, `alive` saying whether `owner` still exists. One form for every
// write of the editor, so that the runner's templates are instantiated once.
void serialProjectWrite(AppModel &app, QObject &owner, ProjectWrite job, ProjectWritten apply) {
    // The write belongs to the application's jobs, not to the editor's m_jobs, so closing the
    // editor does not take it away. `apply` runs even when the owner has gone; it must check
    // `alive` before using anything of the owner.
    app.jobs().runSerially<WrittenProject>(
        [store = app.sharedStore(), job = std::move(job)](const std::stop_token &) {
            return job(*store);
        },
        [owner = QPointer<QObject>(&owner), apply = std::move(apply)](
            JobResult<WrittenProject> &result) { apply(owner != nullptr, result); });
}

} // namespace

ProjectDetailController::ProjectDetailController(AppModel &app, std::string projectID,
                                                 std::function<void()> onOpenConversation,
                                                 std::function<void()> onDeleted, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_projectID(std::move(projectID))
    , m_onOpenConversation(std::move(onOpenConversation))
    , m_onDeleted(std::move(onDeleted))
    , m_jobs(std::make_unique<RunnerScope>(*this, app.runner())) {}

// Edits not yet saved are queued here. The write needs no controller to finish: its values were
// copied into the job, and its callback finds `alive` false and skips the state.
ProjectDetailController::~ProjectDetailController() {
    (void)save();
}

// Replaces the whole state and emits at most one signal, naming the fields that differ. Setting a
// name to its present value therefore emits nothing.
void ProjectDetailController::publish(ProjectDetailState next) {
    Changes changes;
    const auto note = [&](bool differs, Change change) {
        if (differs) {
            changes |= change;
        }
    };
    note(next.project != m_state.project, Change::project);
    note(next.name != m_state.name, Change::name);
    note(next.instructions != m_state.instructions, Change::instructions);
    note(next.routingMode != m_state.routingMode, Change::routingMode);
    note(next.conversations != m_state.conversations, Change::conversations);
    note(next.documents != m_state.documents, Change::documents);
    note(next.unfiledDocuments != m_state.unfiledDocuments, Change::unfiledDocuments);
    note(next.memories != m_state.memories, Change::memories);
    note(next.newMemory != m_state.newMemory, Change::newMemory);
    note(next.showModelPicker != m_state.showModelPicker, Change::showModelPicker);
    note(next.confirmDelete != m_state.confirmDelete, Change::confirmDelete);
    // The comparisons above need the old state, and listeners must find the new one, so the move
    // sits between them and the signal.
    m_state = std::move(next);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

QFuture<void> ProjectDetailController::load() {
    const Completion<void> done;
    m_jobs->run<ProjectDetailRead>(
        [store = m_app.sharedStore(), id = m_projectID](const std::stop_token &) {
            return readProjectDetail(*store, id);
        },
        [this, done](JobResult<ProjectDetailRead> &result) {
            // A failed read or a missing project leaves the state as it was; the future finishes
            // all the same.
            if (result.value && result.value->project) {
                ProjectDetailRead &read = *result.value;
                ProjectDetailState next = m_state;
                // The editable fields are seeded by the first successful load only. Later loads,
                // such as the one after a document is removed, must not overwrite what the user
                // has typed but not saved.
                if (!next.project) {
                    next.name = read.project->name;
                    next.instructions = read.project->instructions;
                    next.routingMode = read.project->routingMode;
                }
                next.project = std::move(read.project);
                next.conversations = std::move(read.conversations);
                next.documents = std::move(read.documents);
                next.unfiledDocuments = std::move(read.unfiledDocuments);
                next.memories = std::move(read.memories);
                publish(std::move(next));
            }
            done.finish();
        });
    return done.future();
}

// Applies `mutate` to the stored record and puts the result into the state. `failed` runs only
// while the controller lives. `refreshAlways` has the open chat reloaded even when nothing was
// written. The future finishes after that reload, so a caller waiting on it also waits for the
// chat.
QFuture<void> ProjectDetailController::writeProject(ProjectMutation mutate, bool refreshAlways,
                                                    std::function<void()> failed) {
    const Completion<void> done;
    serialProjectWrite(
        m_app, *this,
        [id = m_projectID, mutate = std::move(mutate)](const ZorvaStore &store) {
            return WrittenProject(persistence::updateProject(store, id, core::now(), mutate));
        },
        [this, app = &m_app, id = m_projectID, refreshAlways, failed = std::move(failed),
         done](bool alive, JobResult<WrittenProject> &result) {
            // Two levels have to hold a value: the job must have returned, and the store must have
            // handed back a project.
            const bool written = result.value && result.value->has_value();
            if (alive && written) {
                ProjectDetailState next = m_state;
                // Just the stored record is replaced. The edited name and instructions stay, since
                // the user may have typed on while the write ran.
                next.project = std::move(**result.value);
                publish(std::move(next));
            }
            if (alive && !written && failed) {
                failed();
            }
            if (!written && !refreshAlways) {
                done.finish();
                return;
            }
            // This needs no living controller, so an edit saved on closing still reaches the open
            // chat.
            reloadOpenChatOfProject(*app, id).then([done] { done.finish(); });
        });
    return done.future();
}

QFuture<void> ProjectDetailController::save() {
    // Before the first load the fields are still blank, and saving them would wipe the stored
    // instructions.
    if (!m_state.project) {
        return Completion<void>::ready();
    }
    std::string name(core::text::trimmed(m_state.name));
    // The trimmed name is compared, so "  Work " over a stored "Work" causes no write.
    if (name == m_state.project->name && m_state.instructions == m_state.project->instructions) {
        return Completion<void>::ready();
    }
    std::pair<std::string, std::string> values{name, m_state.instructions};
    // m_saved holds the values last handed to a write. It stops a repeat, for example when
    // openConversation() saves and the destructor follows before the written record is back. The
    // future returned here is finished at once and does not wait for that earlier write.
    if (m_saved == values) {
        return Completion<void>::ready();
    }
    m_saved = std::move(values);
    // Forgetting the values after a failure lets the next save() try them again.
    return writeProject(settingNameAndInstructions(std::move(name), m_state.instructions), false,
                        [this] { m_saved.reset(); });
}

QFuture<void> ProjectDetailController::update(ProjectMutation mutate) {
    return writeProject(std::move(mutate), true);
}

// The choice is published before the write is queued, so the editor shows it without waiting for
// the store.
QFuture<void> ProjectDetailController::chooseRoutingMode(std::optional<core::RoutingMode> mode) {
    ProjectDetailState next = m_state;
    next.routingMode = mode;
    publish(std::move(next));
    return update(settingRoutingMode(mode));
}

// Saves, then creates the conversation in this project, each step starting when the one before has
// finished. If no chat results, the open callback is skipped, but the future still finishes.
QFuture<void> ProjectDetailController::newChat() {
    const Completion<void> done;
    afterFinish(save(), *this, [this, done] {
        afterFinish(newConversation(m_app, std::nullopt, {}, m_projectID), *this,
                    [this, done](ChatController *chat) {
                        if (chat != nullptr && m_onOpenConversation) {
                            m_onOpenConversation();
                        }
                        done.finish();
                    });
    });
    return done.future();
}

QFuture<void>
ProjectDetailController::openConversation(persistence::ConversationRecord conversation) {
    const Completion<void> done;
    // The conversation is captured by value because it is used after this call has returned.
    afterFinish(save(), *this, [this, done, conversation = std::move(conversation)] {
        afterFinish(open(m_app, conversation), *this, [this, done] {
            if (m_onOpenConversation) {
                m_onOpenConversation();
            }
            done.finish();
        });
    });
    return done.future();
}

// Runs a write that returns no project, then loads again whatever its outcome, so the lists show
// what the store holds. With the controller gone there is nothing to refresh, and the future is
// finished directly.
QFuture<void> ProjectDetailController::writeThenLoad(StoreWrite write) {
    const Completion<void> done;
    serialProjectWrite(
        m_app, *this,
        [write = std::move(write)](const ZorvaStore &store) {
            write(store);
            return WrittenProject();
        },
        [this, done](bool alive, JobResult<WrittenProject> &) {
            if (!alive) {
                done.finish();
                return;
            }
            afterFinish(load(), *this, [done] { done.finish(); });
        });
    return done.future();
}

// Differs from writeThenLoad() in that the open chat is reloaded too, before the test for `alive`,
// so this happens even after the editor has closed. The chat is found by conversation, since it is
// the tie to the project that has just been removed.
QFuture<void> ProjectDetailController::removeConversation(std::string conversationID) {
    const Completion<void> done;
    serialProjectWrite(
        m_app, *this,
        [conversationID](const ZorvaStore &store) {
            persistence::setConversationProject(store, conversationID, std::nullopt);
            return WrittenProject();
        },
        [this, app = &m_app, conversationID, done](bool alive, JobResult<WrittenProject> &) {
            (void)reloadOpenChatOfConversation(*app, conversationID);
            if (!alive) {
                done.finish();
                return;
            }
            afterFinish(load(), *this, [done] { done.finish(); });
        });
    return done.future();
}

// Clears the document's project and keeps the document: after the load it appears among the
// unfiled ones, from where fileDocument() can bring it back.
QFuture<void> ProjectDetailController::removeDocument(std::string documentID) {
    return writeThenLoad([documentID = std::move(documentID)](const ZorvaStore &store) {
        persistence::setDocumentProject(store, documentID, std::nullopt);
    });
}

QFuture<void> ProjectDetailController::fileDocument(std::string documentID) {
    return writeThenLoad(
        [documentID = std::move(documentID), projectID = m_projectID](const ZorvaStore &store) {
            persistence::setDocumentProject(store, documentID, projectID);
        });
}

QFuture<void> ProjectDetailController::deleteMemory(std::string memoryID) {
    return writeThenLoad([memoryID = std::move(memoryID)](const ZorvaStore &store) {
        persistence::deleteMemory(store, memoryID);
    });
}

QFuture<void> ProjectDetailController::addMemory() {
    std::string text = m_state.newMemory;
    // The field is emptied at once, so the user can type the next memory while this one is
    // written; `text` keeps the old content for a failure.
    setNewMemory({});
    const Completion<void> done;
    serialProjectWrite(
        m_app, *this,
        [text, projectID = m_projectID](const ZorvaStore &store) {
            (void)persistence::addMemory(store, text, std::nullopt, persistence::MemoryEnabled::yes,
                                         persistence::MemoryOrigin::user, projectID, std::nullopt,
                                         core::now());
            return WrittenProject();
        },
        [this, text, done](bool alive, JobResult<WrittenProject> &result) {
            if (!alive) {
                done.finish();
                return;
            }
            // The text is put back only into a field that is still empty, so that it does not
            // replace something typed in the meantime.
            if (result.failure && m_state.newMemory.empty()) {
                setNewMemory(text);
            }
            afterFinish(load(), *this, [done] { done.finish(); });
        });
    return done.future();
}

// Deletes the project without its contents. The open chat is looked up by the project identifier
// it read earlier, which is why the search still succeeds after the deletion.
QFuture<void> ProjectDetailController::deleteProject() {
    const Completion<void> done;
    serialProjectWrite(
        m_app, *this,
        [id = m_projectID](const ZorvaStore &store) {
            (void)persistence::deleteProject(store, id, persistence::DeleteContents::no);
            return WrittenProject();
        },
        [this, app = &m_app, id = m_projectID, done](bool alive, JobResult<WrittenProject> &) {
            // The open chat still holds the conversation as it was read, in the project.
            (void)reloadOpenChatOfProject(*app, id);
            // The callback may close the editor and destroy the controller, so nothing after it
            // uses `this`; `done` is the closure's own copy.
            if (alive && m_onDeleted) {
                m_onDeleted();
            }
            done.finish();
        });
    return done.future();
}

// Changes the edited text alone; the stored name stays in m_state.project until save() has
// written, and save() compares the two.
void ProjectDetailController::setName(std::string name) {
    ProjectDetailState next = m_state;
    next.name = std::move(name);
    publish(std::move(next));
}

void ProjectDetailController::setInstructions(std::string instructions) {
    ProjectDetailState next = m_state;
    next.instructions = std::move(instructions);
    publish(std::move(next));
}

// Also used by addMemory() to clear the field and to restore it, so both reach the view as an
// ordinary change.
void ProjectDetailController::setNewMemory(std::string text) {
    ProjectDetailState next = m_state;
    next.newMemory = std::move(text);
    publish(std::move(next));
}

// Whether the picker is open is part of the state, so views learn of it through the same signal as
// the data.
void ProjectDetailController::setShowModelPicker(bool shown) {
    ProjectDetailState next = m_state;
    next.showModelPicker = shown;
    publish(std::move(next));
}

void ProjectDetailController::setConfirmDelete(bool shown) {
    ProjectDetailState next = m_state;
    next.confirmDelete = shown;
    publish(std::move(next));
}

} // namespace zorva::ui
