#pragma once

#include "ZorvaUI/Lab/PromptStudio/TemplateEditorController.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"
#include "ZorvaUI/Shared/LeaveGuard.hpp"

#include <QPointer>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QVBoxLayout;

namespace zorva::design {
class FlowLayout;
class ZorvaBadge;
class SectionTitle;
class ZorvaButton;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class LabRunResultView;
class LabTextArea;
class ModelChoiceRow;
class ParameterEditor;
class PromptStudioField;
class ZorvaSheet;

// The editor of one prompt template, titled with its name ("Template" while it has none):
// the texts and parameters with their variables, the save row while they differ from the
// stored version, the trial run, and the preset and delete actions. It starts from the stored
// template each time it is pushed, so with unsaved changes it asks before it goes.
class TemplateEditorView final : public LabPage, public LeaveGuard {
    Q_OBJECT

public:
    TemplateEditorView(AppModel &app, std::string templateID, QWidget *parent = nullptr);
    ~TemplateEditorView() override;

    [[nodiscard]] const std::string &templateID() const noexcept {
        return m_controller->templateID();
    }
    [[nodiscard]] TemplateEditorController &controller() const noexcept { return *m_controller; }

    void openVersions();
    void openPicker();
    void askPresetName();
    void confirmDelete();
    // While the texts or parameters differ from the stored version: "Discard your changes?".
    [[nodiscard]] bool mayLeave(std::function<void()> leave) override;
    // The open sheet of the history or the picker, or null.
    [[nodiscard]] ZorvaSheet *sheet() const;

    [[nodiscard]] QAbstractButton *versionsButton() const noexcept { return m_versions; }
    [[nodiscard]] PromptStudioField *nameField() const noexcept { return m_name; }
    [[nodiscard]] LabTextArea *systemArea() const noexcept { return m_system; }
    [[nodiscard]] LabTextArea *userArea() const noexcept { return m_user; }
    [[nodiscard]] QWidget *saveRow() const noexcept { return m_saveRow; }
    [[nodiscard]] PromptStudioField *noteField() const noexcept { return m_note; }
    [[nodiscard]] design::ZorvaButton *saveButton() const noexcept { return m_save; }
    [[nodiscard]] QWidget *variablesGroup() const noexcept { return m_variables; }
    [[nodiscard]] LabTextArea *valueField(const std::string &name) const;
    [[nodiscard]] QWidget *warning() const noexcept { return m_warning; }
    [[nodiscard]] design::ZorvaButton *runButton() const noexcept { return m_run; }
    [[nodiscard]] design::ZorvaButton *stopButton() const noexcept { return m_stop; }
    [[nodiscard]] QWidget *runHint() const noexcept { return m_hint; }
    [[nodiscard]] LabRunResultView *result() const noexcept { return m_result; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render(TemplateEditorChanges changes);
    void build();
    void renderFields();
    void renderValues();
    // The badges and value blocks of these names, in order.
    void showVariables(const std::vector<std::string> &names);
    // A name's label and value field, following the controller.
    QWidget *valueBlock(const std::string &name);
    void renderRun();
    void retitle();

    AppModel &m_app;
    std::unique_ptr<TemplateEditorController> m_controller;
    QAbstractButton *m_versions;
    QWidget *m_state = nullptr;
    QWidget *m_sections = nullptr;
    design::SectionTitle *m_editorTitle = nullptr;
    PromptStudioField *m_name = nullptr;
    LabTextArea *m_system = nullptr;
    LabTextArea *m_user = nullptr;
    QWidget *m_variables = nullptr;
    design::FlowLayout *m_variableFlow = nullptr;
    design::ZorvaText *m_noVariables = nullptr;
    ParameterEditor *m_parameters = nullptr;
    QWidget *m_saveRow = nullptr;
    PromptStudioField *m_note = nullptr;
    design::ZorvaButton *m_save = nullptr;
    design::SectionTitle *m_runTitle = nullptr;
    ModelChoiceRow *m_model = nullptr;
    QWidget *m_valuesDivider = nullptr;
    QVBoxLayout *m_values = nullptr;
    std::map<std::string, QWidget *> m_valueBlocks;
    std::map<std::string, design::ZorvaBadge *> m_badges;
    // Absent until the first render.
    std::optional<std::vector<std::string>> m_shownNames;
    QWidget *m_warning = nullptr;
    design::ZorvaText *m_warningText = nullptr;
    design::ZorvaButton *m_run = nullptr;
    design::ZorvaButton *m_stop = nullptr;
    QWidget *m_runRow = nullptr;
    QWidget *m_hint = nullptr;
    QWidget *m_resultDivider = nullptr;
    LabRunResultView *m_result = nullptr;
    QVBoxLayout *m_runCard = nullptr;
    QPointer<QWidget> m_sheet;
};

} // namespace zorva::ui
