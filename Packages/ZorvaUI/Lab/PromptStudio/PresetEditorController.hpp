#pragma once

// The draft of one preset the sheet edits, and its save on the application's jobs: the toast
// shows whether or not the sheet is still open, and the sheet closes after a success.

#include "ZorvaUI/Lab/PromptStudio/PromptStudioModel.hpp"

#include <QFlags>
#include <QObject>

#include <string>

namespace zorva::ui {

class AppModel;

enum class PresetEditorChange { preset = 1, saving = 2 };
Q_DECLARE_FLAGS(PresetEditorChanges, PresetEditorChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(PresetEditorChanges)

class PresetEditorController final : public QObject {
    Q_OBJECT

public:
    PresetEditorController(AppModel &app, persistence::PresetRecord preset,
                           QObject *parent = nullptr);

    [[nodiscard]] const persistence::PresetRecord &preset() const noexcept { return m_preset; }
    [[nodiscard]] bool isSaving() const noexcept { return m_isSaving; }
    [[nodiscard]] bool savable() const { return presetSavable(m_preset, m_isSaving); }

    void setName(std::string name);
    void setSystem(std::string system);
    void setParameters(core::GenerationParameters parameters);
    // Stores the draft with its name trimmed; nothing unless savable.
    void save();

Q_SIGNALS:
    void changed(zorva::ui::PresetEditorChanges what);
    // The store took the preset: the sheet closes.
    void saved();

private:
    AppModel &m_app;
    persistence::PresetRecord m_preset;
    bool m_isSaving = false;
};

} // namespace zorva::ui
