#pragma once

#include "ZorvaUI/Agents/AgentEditorFormState.hpp"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QScrollArea;
class QSpinBox;
class QVBoxLayout;

namespace zorva::design {
class SegmentedControl;
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

struct AgentToolInfo;
class AgentsController;
class AgentsScreen;
class PageStack;
class SecureKeyField;
class ZorvaSheet;
class ZorvaSheetPresentation;

// The editor's form over a copy of one profile: its sections edit the draft, Save hands the
// resolved profile to the controller in one call, Delete removes the saved one. Save and delete
// finish after the form has gone: the toast goes through the application model, the path edit
// through the screen while it lives.
class AgentEditorForm final : public QWidget {
    Q_OBJECT

public:
    using Field = AgentEditorFormState::Field;

    AgentEditorForm(AgentsController &agents, agents::AgentProfile profile, bool isNew,
                    AgentsScreen &path, QWidget *parent = nullptr);
    ~AgentEditorForm() override;

    [[nodiscard]] const AgentEditorFormState &state() const noexcept { return m_state; }
    [[nodiscard]] std::optional<std::int64_t> tokenLimit() const { return m_state.tokenLimit(); }
    [[nodiscard]] std::optional<agents::AgentProfile> resolved() const {
        return m_state.resolved();
    }
    [[nodiscard]] bool isDirty() const { return m_state.isDirty(); }
    [[nodiscard]] bool canSave() const { return m_state.canSave(); }
    [[nodiscard]] std::int64_t outputTokens() const { return m_state.outputTokens(); }

    // Stores the resolved profile; the editor closes once it is stored.
    void save();
    // Deletes the saved profile, closing its run and editor pages.
    void deleteAgent();
    // Leaves the editor: the path's last route goes.
    void pop();
    // Asks "Discard your changes?"; `leave` runs on "Discard changes".
    void confirmDiscard(std::function<void()> leave);

    [[nodiscard]] bool showModelPicker() const;
    void setShowModelPicker(bool show);
    [[nodiscard]] ZorvaSheet *modelPicker() const;
    // The bar's buttons, shown while the editor is on top.
    [[nodiscard]] QWidget *cancelButton() const noexcept;
    [[nodiscard]] QWidget *saveButton() const noexcept;
    // Puts the bar's buttons into the stack that holds `page`.
    void attach(PageStack &stack, QWidget *page);
    [[nodiscard]] QScrollArea *scrollArea() const noexcept { return m_scroll; }

private:
    QWidget *identitySection();
    QWidget *modelSection();
    QWidget *planningSection();
    QWidget *autonomySection();
    QWidget *toolSection(agents::ToolRisk risk, const std::vector<AgentToolInfo> &tools);
    QWidget *searchKeySection();
    QWidget *hostsSection();
    QWidget *delegationSection();
    QWidget *budgetSection();
    QWidget *deleteSection();

    // Edits the state, then brings every control in line with it.
    void change(const std::function<void(AgentEditorFormState &)> &edit);
    void refresh();
    void refreshModel();
    void refreshAutonomy();
    void refreshHosts();
    void refreshTimeChoices();
    void saveKey();

    AgentsController &m_agents;
    QPointer<AgentsScreen> m_path;
    AgentEditorFormState m_state;
    bool m_refreshing = false;
    QPointer<PageStack> m_stack;
    QPointer<QWidget> m_page;

    QScrollArea *m_scroll = nullptr;
    // The bar holds them once attached, and may drop them first.
    QPointer<QWidget> m_leading;
    QPointer<QAbstractButton> m_cancel;
    QPointer<QAbstractButton> m_save;
    ZorvaSheetPresentation *m_picker = nullptr;

    QLineEdit *m_name = nullptr;
    QPlainTextEdit *m_instructions = nullptr;
    QVBoxLayout *m_modelBox = nullptr;
    std::optional<std::pair<core::ModelRef, bool>> m_modelShown;
    QCheckBox *m_planning = nullptr;
    QWidget *m_autonomyHolder = nullptr;
    design::SegmentedControl *m_autonomy = nullptr;
    design::ZorvaText *m_summary = nullptr;
    std::vector<std::pair<agents::PermissionLevel, QComboBox *>> m_rules;
    std::vector<std::pair<std::string, QCheckBox *>> m_tools;
    std::vector<std::pair<agents::ToolRisk, design::ZorvaText *>> m_toolFooters;
    QWidget *m_keySection = nullptr;
    QWidget *m_keySaved = nullptr;
    QWidget *m_keyEntry = nullptr;
    SecureKeyField *m_keyField = nullptr;
    QAbstractButton *m_keySave = nullptr;
    QWidget *m_hostsSection = nullptr;
    QVBoxLayout *m_hostRows = nullptr;
    std::vector<std::string> m_hostsShown;
    QLineEdit *m_hostField = nullptr;
    QAbstractButton *m_hostAdd = nullptr;
    QWidget *m_hostError = nullptr;
    design::ZorvaText *m_hostErrorText = nullptr;
    QCheckBox *m_delegation = nullptr;
    QSpinBox *m_parallel = nullptr;
    QSpinBox *m_delegateSteps = nullptr;
    QSpinBox *m_steps = nullptr;
    QSpinBox *m_toolCalls = nullptr;
    QSpinBox *m_output = nullptr;
    QCheckBox *m_limitTokens = nullptr;
    QWidget *m_tokenRow = nullptr;
    QLineEdit *m_tokens = nullptr;
    QWidget *m_tokenError = nullptr;
    QCheckBox *m_limitCost = nullptr;
    QWidget *m_costRow = nullptr;
    QLineEdit *m_cost = nullptr;
    QWidget *m_costError = nullptr;
    QComboBox *m_time = nullptr;
    std::optional<double> m_timeShown;
    bool m_timeBuilt = false;
};

} // namespace zorva::ui
