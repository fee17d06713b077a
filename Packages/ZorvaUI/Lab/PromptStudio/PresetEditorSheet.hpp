#pragma once

#include "ZorvaPersistence/Records/PresetRecord.hpp"

#include <QWidget>

#include <memory>

class QAbstractButton;

namespace zorva::ui {

class AppModel;
class LabTextArea;
class ParameterEditor;
class PresetEditorController;
class PromptStudioField;

// The sheet that creates or edits one preset: its name, system text and parameters, stored
// on Save, which the trimmed name enables.
class PresetEditorSheet final : public QWidget {
    Q_OBJECT

public:
    PresetEditorSheet(AppModel &app, persistence::PresetRecord preset, QWidget *parent = nullptr);
    ~PresetEditorSheet() override;

    [[nodiscard]] PresetEditorController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] PromptStudioField *nameField() const noexcept { return m_name; }
    [[nodiscard]] QAbstractButton *saveButton() const noexcept { return m_save; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    std::unique_ptr<PresetEditorController> m_controller;
    PromptStudioField *m_name;
    LabTextArea *m_system;
    ParameterEditor *m_parameters;
    QAbstractButton *m_save;
};

} // namespace zorva::ui
