#pragma once

// The memory page's state and work: every memory read while the page is shown and again after
// every committed change to the memory table, one read at a time; adding, editing, turning on
// and off and deleting, each a write of its own with its toast.

#include "ZorvaUI/Lab/DiagnosticsLab/MemoryLabContent.hpp"

#include <QFlags>
#include <QObject>

#include <memory>

namespace zorva::ui {

class AppModel;
class RunnerScope;

enum class MemoryChange { memories = 1, error = 2, draft = 4, editing = 8, deleting = 16 };
Q_DECLARE_FLAGS(MemoryChanges, MemoryChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(MemoryChanges)

class MemoryLabController final : public QObject {
    Q_OBJECT

public:
    // `app` must outlive the controller.
    explicit MemoryLabController(AppModel &app, QObject *parent = nullptr);
    ~MemoryLabController() override;

    [[nodiscard]] const MemoryLabState &state() const noexcept { return m_state; }

    // Follows the memory table from now on: a read at once and after every change, the changes
    // during a read coalesced into one more. A second call starts anew.
    void observe();
    void stopObserving();
    [[nodiscard]] bool isObserving() const noexcept { return m_observation != nullptr; }

    void setDraft(const QString &draft);
    // Stores the trimmed draft as a new enabled global memory and empties the field; a failure
    // puts the text back.
    void add();

    // The edit sheet: opened on a memory with its text, closed, saved.
    void edit(const persistence::MemoryRecord &memory);
    void setEditText(const QString &text);
    void endEditing();
    void update(const persistence::MemoryRecord &memory, const QString &text);

    // Shows the new flag at once, then stores it; a failure reads the list again.
    void setEnabled(const persistence::MemoryRecord &memory, bool enabled);

    // The delete confirmation: asked for a memory, closed.
    void askToDelete(const persistence::MemoryRecord &memory);
    void endDeleting();
    void delete_(const persistence::MemoryRecord &memory);

Q_SIGNALS:
    void changed(zorva::ui::MemoryChanges what);

private:
    void read();
    void apply(std::vector<persistence::MemoryRecord> memories);
    void fail(const QString &message);

    AppModel &m_app;
    MemoryLabState m_state;
    std::unique_ptr<RunnerScope> m_observation;
    // Reads outside the observation.
    std::unique_ptr<RunnerScope> m_reads;
};

} // namespace zorva::ui
