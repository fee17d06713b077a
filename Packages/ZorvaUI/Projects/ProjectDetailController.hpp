#pragma once

#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/DocumentRecord.hpp"
#include "ZorvaPersistence/Records/MemoryRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"
#include "ZorvaUI/Projects/ProjectContent.hpp"

#include <QFlags>
#include <QFuture>
#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
}

namespace zorva::ui {

class AppModel;
class RunnerScope;
template <class T>
struct JobResult;

// What the project editor renders.
struct ProjectDetailState {
    // The project as last read or written; absent until the first successful load.
    std::optional<persistence::ProjectRecord> project;
    // Editing copies, seeded from the first successful load only.
    std::string name;
    std::string instructions;
    std::optional<core::RoutingMode> routingMode;
    std::vector<persistence::ConversationRecord> conversations;
    std::vector<persistence::DocumentRecord> documents;
    // The documents of no project, offered for filing.
    std::vector<persistence::DocumentRecord> unfiledDocuments;
    // The project's memories, disabled ones included.
    std::vector<persistence::MemoryRecord> memories;
    std::string newMemory;
    bool showModelPicker = false;
    bool confirmDelete = false;
};

// The project editor's work. Reads run on the application's runner; every write runs on the
// serial lane through the application model's own jobs, so that a write started as the editor
// goes (the save on leaving) still ends, and the open conversation of the project still reads
// it again. Each write changes only its own fields of the row as stored. Failures show nothing:
// after every write the state holds what the store returned or what a reload reads.
class ProjectDetailController final : public QObject {
    Q_OBJECT

public:
    enum class Change {
        project = 0x1,
        name = 0x2,
        instructions = 0x4,
        routingMode = 0x8,
        conversations = 0x10,
        documents = 0x20,
        unfiledDocuments = 0x40,
        memories = 0x80,
        newMemory = 0x100,
        showModelPicker = 0x200,
        confirmDelete = 0x400,
    };
    Q_DECLARE_FLAGS(Changes, Change)

    ProjectDetailController(AppModel &app, std::string projectID,
                            std::function<void()> onOpenConversation,
                            std::function<void()> onDeleted, QObject *parent = nullptr);
    // Saves the name and instructions one last time.
    ~ProjectDetailController() override;
    ProjectDetailController(const ProjectDetailController &) = delete;
    ProjectDetailController &operator=(const ProjectDetailController &) = delete;

    [[nodiscard]] const ProjectDetailState &state() const noexcept { return m_state; }
    [[nodiscard]] const std::string &projectID() const noexcept { return m_projectID; }
    [[nodiscard]] AppModel &app() const noexcept { return m_app; }

    // Reads the project, then its four lists (each empty when its read fails); a project that
    // cannot be read changes nothing. The editing copies are only seeded.
    QFuture<void> load();
    // Writes the name (trimmed; the stored one when blank) and the instructions when they
    // differ from the project; then the open conversation of the project reads it again.
    QFuture<void> save();
    // Writes one change at once; the open conversation of the project reads it again either way.
    QFuture<void> update(ProjectMutation mutate);
    // Sets the routing picker's copy, then writes it.
    QFuture<void> chooseRoutingMode(std::optional<core::RoutingMode> mode);

    // Saves, then starts a conversation in the project; calls `onOpenConversation` once opened.
    QFuture<void> newChat();
    // Saves, then opens the conversation; calls `onOpenConversation`.
    QFuture<void> openConversation(persistence::ConversationRecord conversation);
    // Takes the conversation out of the project; the open chat of it drops the project.
    QFuture<void> removeConversation(std::string conversationID);
    QFuture<void> removeDocument(std::string documentID);
    QFuture<void> fileDocument(std::string documentID);
    QFuture<void> deleteMemory(std::string memoryID);
    // Adds the field's text (emptied at once) as a memory of the user's; a refused text goes
    // back into the field while it is still empty.
    QFuture<void> addMemory();
    // Deletes the project, keeping its conversations and documents; calls `onDeleted` either way.
    QFuture<void> deleteProject();

    void setName(std::string name);
    void setInstructions(std::string instructions);
    void setNewMemory(std::string text);
    void setShowModelPicker(bool shown);
    void setConfirmDelete(bool shown);

Q_SIGNALS:
    void changed(zorva::ui::ProjectDetailController::Changes changes);

private:
    using StoreWrite = std::function<void(const persistence::ZorvaStore &)>;

    void publish(ProjectDetailState next);
    // A project write: on success `project` becomes the returned record (while the controller
    // lives); the open chat of the project reloads after a success, or always with
    // `refreshAlways`.
    QFuture<void> writeProject(ProjectMutation mutate, bool refreshAlways,
                               std::function<void()> failed = {});
    // A write of the project's lists, ignoring its failure, then a reload.
    QFuture<void> writeThenLoad(StoreWrite write);

    AppModel &m_app;
    const std::string m_projectID;
    std::function<void()> m_onOpenConversation;
    std::function<void()> m_onDeleted;
    ProjectDetailState m_state;
    // The name and instructions of the save in flight or done, so that leaving twice writes once;
    // cleared when that save fails.
    std::optional<std::pair<std::string, std::string>> m_saved;
    // Last, so that its jobs end before what they use.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::ProjectDetailController::Changes)
