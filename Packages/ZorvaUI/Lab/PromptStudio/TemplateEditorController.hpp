#pragma once

// The editable copy of one prompt template with its trial run: the fields as typed, the values
// of its variables by name, the chosen model and the one run controller of the page. Saves,
// preset saves and deletes run on the application's jobs: their toasts show after the page has
// gone, and their results reach the page only while it lives.

#include "ZorvaUI/Lab/PromptStudio/PromptStudioModel.hpp"

#include <QFlags>
#include <QObject>

#include <memory>
#include <string>
#include <vector>

namespace zorva::ui {

class AppModel;
class LabRunController;

enum class TemplateEditorChange {
    record = 1,
    missing = 2,
    fields = 4,
    note = 8,
    saving = 16,
    values = 32,
    model = 64,
    run = 128,
};
Q_DECLARE_FLAGS(TemplateEditorChanges, TemplateEditorChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(TemplateEditorChanges)

class TemplateEditorController final : public QObject {
    Q_OBJECT

public:
    TemplateEditorController(AppModel &app, std::string templateID, QObject *parent = nullptr);
    ~TemplateEditorController() override;

    [[nodiscard]] AppModel &app() const noexcept { return m_app; }
    [[nodiscard]] const std::string &templateID() const noexcept { return m_templateID; }
    [[nodiscard]] const TemplateEditorState &state() const noexcept { return m_state; }
    [[nodiscard]] std::vector<std::string> variables() const {
        return templateVariables(m_state.system, m_state.user);
    }
    [[nodiscard]] bool dirty() const { return isDirty(m_state); }
    [[nodiscard]] std::vector<std::string> unfilled() const {
        return unfilledNames(m_state.system, m_state.user, m_state.values);
    }
    // Made at the first run; null before.
    [[nodiscard]] LabRunController *run() const noexcept { return m_run.get(); }

    // Reads the template once (a loaded page is never read again), then chooses the model.
    void load();
    // Takes a record in whole: a restore.
    void apply(const persistence::PromptTemplateRecord &record);

    void setName(std::string name);
    void setSystem(std::string system);
    void setUser(std::string user);
    void setParameters(core::GenerationParameters parameters);
    void setNote(std::string note);
    void setValue(const std::string &name, std::string value);

    void save();
    // Saves the system text with its values filled in and the parameters as a preset named
    // `presetName` trimmed, or the name as typed.
    void savePreset(const std::string &presetName);
    // Stops a run still going, then deletes the template; `deleted` follows.
    void delete_();

    // The model at once; its form stored on the runner's serial lane, so the latest pick wins.
    void pick(const core::ModelRef &model);
    void start();
    void stop();

Q_SIGNALS:
    void changed(zorva::ui::TemplateEditorChanges what);
    // The store deleted the template.
    void deleted();

private:
    void chooseModel(std::optional<std::string> remembered);
    void emitChanged(TemplateEditorChanges changes);

    AppModel &m_app;
    std::string m_templateID;
    TemplateEditorState m_state;
    bool m_loading = false;
    std::unique_ptr<LabRunController> m_run;
};

} // namespace zorva::ui
