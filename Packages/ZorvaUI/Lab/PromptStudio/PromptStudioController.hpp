#pragma once

// The prompt studio's lists: both read again after every committed change to the prompt-studio
// tables while the page is shown, one load at a time; creating and deleting run on the
// application's jobs, so they finish (and toast) after the page has gone.

#include "ZorvaUI/Lab/PromptStudio/PromptStudioModel.hpp"

#include <QFlags>
#include <QObject>

#include <functional>
#include <memory>
#include <string>

namespace zorva::ui {

class AppModel;
class RunnerScope;

enum class PromptStudioChange { tab = 1, templates = 2, presets = 4, error = 8 };
Q_DECLARE_FLAGS(PromptStudioChanges, PromptStudioChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(PromptStudioChanges)

class PromptStudioController final : public QObject {
    Q_OBJECT

public:
    using Open = std::function<void(const std::string &templateID)>;

    explicit PromptStudioController(AppModel &app, QObject *parent = nullptr);
    ~PromptStudioController() override;

    [[nodiscard]] const PromptStudioState &state() const noexcept { return m_state; }
    [[nodiscard]] AppModel &app() const noexcept { return m_app; }

    void setTab(PromptStudioState::Tab tab);
    // Follows the prompt-studio tables: a load at once and after every change, the next
    // change taken only once that load has applied.
    void observe();
    void stopObserving();
    [[nodiscard]] bool isObserving() const noexcept { return m_observation != nullptr; }
    // One load of both lists ("Try again").
    void load();
    // Stores a new template named `newName` trimmed (or "Untitled template"), then opens it
    // while `openContext` lives.
    void create(const std::string &newName, QObject &openContext, Open onOpen);
    void remove(const persistence::PromptTemplateRecord &record);
    void remove(const persistence::PresetRecord &record);
    // Loads applied so far.
    [[nodiscard]] int loads() const noexcept { return m_loads; }

    // What one load read.
    struct Loaded;

Q_SIGNALS:
    void changed(zorva::ui::PromptStudioChanges what);

private:
    void apply(Loaded loaded);

    AppModel &m_app;
    PromptStudioState m_state;
    std::unique_ptr<RunnerScope> m_observation;
    int m_loads = 0;
};

} // namespace zorva::ui
