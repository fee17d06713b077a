#pragma once

#include "ZorvaPersistence/Records/PresetRecord.hpp"
#include "ZorvaPersistence/Records/ProjectRecord.hpp"
#include "ZorvaPersistence/Support/ExportFormat.hpp"
#include "ZorvaUI/Chat/ConversationSettingsSheet/ConversationSettings.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"

#include <QFuture>
#include <QPointer>
#include <QWidget>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QComboBox;

class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QToolButton;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class ChatController;
class ChoiceListModel;
class ShareSheet;
class StepSlider;
class ZorvaSheet;

// The settings of the open conversation: instructions (with presets), routing, project,
// generation, context, memory, OpenRouter routing and export. It edits a private copy filled
// once by load() when first shown; "Done" stores it through the controller and closes, unless
// the write failed (an error toast, and the sheet stays); "Cancel" drops it. Controls the
// model cannot use are hidden. Controls carry object names for tests and assistive tools.
class ConversationSettingsSheet final : public QWidget {
    Q_OBJECT

public:
    ConversationSettingsSheet(ChatController &chat, AppModel &app, QWidget *parent = nullptr);
    ~ConversationSettingsSheet() override;

    // Fills the copy from the conversation at once, then the preset and project lists from the
    // store (an unreadable list is empty). Only the first call does anything.
    QFuture<void> load();
    // Writes the copy through the controller; true when it was stored (then the controller has
    // reloaded), false after an error toast.
    QFuture<bool> save();
    // Exports the stored conversation (JSON: every branch; Markdown: the shown path) to a new
    // file and shows its share sheet; a failure is an error toast.
    void exportConversation(persistence::ExportFormat format);

    [[nodiscard]] const ConversationSettings &settings() const noexcept { return m_settings; }
    [[nodiscard]] const std::vector<persistence::PresetRecord> &presets() const noexcept {
        return m_presets;
    }
    [[nodiscard]] const std::vector<persistence::ProjectSummary> &projects() const noexcept {
        return m_projects;
    }
    [[nodiscard]] const std::optional<ExportedFile> &exportDocument() const noexcept {
        return m_exportDocument;
    }
    [[nodiscard]] bool loaded() const noexcept { return m_loaded; }
    // The open share sheet, null when none.
    [[nodiscard]] ShareSheet *shareSheet() const;

    [[nodiscard]] bool acceptsTemperature() const;
    [[nodiscard]] std::int64_t modelWindow() const;

Q_SIGNALS:
    void exportDocumentChanged();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void build();
    QWidget *instructionsSection();
    QWidget *routingSection();
    QWidget *projectSection();
    QWidget *generationSection();
    QWidget *contextSection();
    QWidget *memorySection();
    QWidget *openRouterSection();
    QWidget *exportSection();

    // Shows the copy in the controls, without their signals.
    void showSettings();
    // Visibility and value texts from the copy and the model; after every edit.
    void refresh();
    void showLists();
    // Makes the preset menu's actions from the list, once per list.
    void fillPresetMenu();
    void setExportDocument(std::optional<ExportedFile> file);
    // Runs the save and closes the window once it stored.
    void done();

    ChatController &m_chat;
    AppModel &m_app;
    ConversationSettings m_settings;
    std::vector<persistence::PresetRecord> m_presets;
    std::vector<persistence::ProjectSummary> m_projects;
    std::optional<ExportedFile> m_exportDocument;
    bool m_loaded = false;
    QPointer<ZorvaSheet> m_shareSheet;

    QPlainTextEdit *m_system = nullptr;
    QToolButton *m_presetMenu = nullptr;
    bool m_presetMenuFilled = false;
    QComboBox *m_routingMode = nullptr;
    design::ZorvaText *m_routingSummary = nullptr;
    design::ZorvaText *m_routingFooter = nullptr;
    QWidget *m_projectSection = nullptr;
    QComboBox *m_project = nullptr;
    ChoiceListModel *m_projectChoices = nullptr;
    QCheckBox *m_useTemperature = nullptr;
    QWidget *m_temperatureRow = nullptr;
    design::ZorvaText *m_temperatureValue = nullptr;
    StepSlider *m_temperature = nullptr;
    QWidget *m_noTemperature = nullptr;
    QCheckBox *m_useMaxTokens = nullptr;
    QWidget *m_maxTokensRow = nullptr;
    design::ZorvaText *m_maxTokensValue = nullptr;
    StepSlider *m_maxTokens = nullptr;
    QWidget *m_reasoningRow = nullptr;
    QComboBox *m_reasoning = nullptr;
    QWidget *m_sampling = nullptr;
    QToolButton *m_samplingToggle = nullptr;
    QWidget *m_samplingBody = nullptr;
    QCheckBox *m_useTopK = nullptr;
    QWidget *m_topKRow = nullptr;
    design::ZorvaText *m_topKValue = nullptr;
    StepSlider *m_topK = nullptr;
    QCheckBox *m_useRepetition = nullptr;
    QWidget *m_repetitionRow = nullptr;
    design::ZorvaText *m_repetitionValue = nullptr;
    StepSlider *m_repetition = nullptr;
    QCheckBox *m_useSeed = nullptr;
    QSpinBox *m_seed = nullptr;
    design::ZorvaText *m_modelWindowValue = nullptr;
    QCheckBox *m_useCap = nullptr;
    QWidget *m_capRow = nullptr;
    design::ZorvaText *m_capValue = nullptr;
    StepSlider *m_cap = nullptr;
    QComboBox *m_strategy = nullptr;
    QCheckBox *m_summarize = nullptr;
    design::ZorvaText *m_inUse = nullptr;
    QCheckBox *m_memory = nullptr;
    QWidget *m_openRouterSection = nullptr;
    QCheckBox *m_denyDataCollection = nullptr;
    QCheckBox *m_allowFallbacks = nullptr;

    // Last, so its workers are joined before the fields their results reach go.
};

} // namespace zorva::ui
