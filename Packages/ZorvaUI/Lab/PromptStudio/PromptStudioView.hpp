#pragma once

#include "ZorvaUI/Lab/PromptStudio/PromptStudioController.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QVBoxLayout;

namespace zorva::design {
class SegmentedControl;
class ZorvaButton;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;
class ZorvaSheet;

// The prompt studio: templates and presets under a switch, each list loading, empty or
// filled, kept current while the page is shown. `onOpen` opens the template of an identifier;
// a template created after the page has gone still opens while `openContext` (the Lab) lives.
class PromptStudioView final : public LabPage {
    Q_OBJECT

public:
    using Open = PromptStudioController::Open;
    using Tab = PromptStudioState::Tab;

    PromptStudioView(AppModel &app, Open onOpen, QObject *openContext = nullptr,
                     QWidget *parent = nullptr);
    ~PromptStudioView() override;

    [[nodiscard]] const Open &onOpen() const noexcept { return m_onOpen; }
    [[nodiscard]] PromptStudioController &controller() const noexcept { return *m_controller; }

    // The toolbar button's action on the list shown.
    void add();
    // Opens the "New template" prompt with an empty name.
    void askName();
    void create(const std::string &newName);
    // The preset sheet on a copy of the record.
    void editPreset(const persistence::PresetRecord &preset);
    void confirmRemove(const persistence::PromptTemplateRecord &record);
    void confirmRemove(const persistence::PresetRecord &record);
    // The open preset sheet, or null.
    [[nodiscard]] ZorvaSheet *presetSheet() const;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void render(PromptStudioChanges changes);
    void renderList();
    QWidget *templateCard(const persistence::PromptTemplateRecord &record);
    QWidget *presetCard(const persistence::PresetRecord &record);

    AppModel &m_app;
    Open m_onOpen;
    QPointer<QObject> m_openContext;
    std::unique_ptr<PromptStudioController> m_controller;
    design::SegmentedControl *m_tabs;
    design::ZorvaButton *m_add;
    QWidget *m_errorHost;
    QVBoxLayout *m_errorLayout;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listHost;
    QPointer<QWidget> m_presetSheet;
};

} // namespace zorva::ui
