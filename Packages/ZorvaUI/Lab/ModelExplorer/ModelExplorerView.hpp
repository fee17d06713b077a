#pragma once

#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerContent.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

class QVBoxLayout;

namespace zorva::ui {

class AppModel;
class ModelChoiceRow;
class ModelExplorerController;
class ZorvaSheetPresentation;

// Every known fact about one model, with its source: identity, limits, capabilities, what a
// request may contain, the listed parameters, prices and, for an on-device model, its card and
// fit. Drawn anew from the library and the on-device state whenever either changes.
class ModelExplorerView final : public LabPage {
    Q_OBJECT

public:
    using Verdict = ExplorerVerdict;

    explicit ModelExplorerView(AppModel &app, QWidget *parent = nullptr);
    ~ModelExplorerView() override;

    [[nodiscard]] ModelExplorerController &controller() const noexcept { return *m_controller; }
    [[nodiscard]] ZorvaSheetPresentation &picker() const noexcept { return *m_picker; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void render();
    QWidget *page(const core::ModelInfo &model);
    QWidget *identity(const core::ModelInfo &model);
    QWidget *capabilitiesSection(const core::ModelInfo &model);
    QWidget *compatibilitySection(const core::ModelInfo &model);
    QWidget *parametersSection(const core::ModelInfo &model);
    QWidget *pricingSection(const core::ModelInfo &model);
    QWidget *local(const local::LocalModelCard &card);

    AppModel &m_app;
    ModelExplorerController *m_controller;
    ModelChoiceRow *m_choice;
    QVBoxLayout *m_body;
    ZorvaSheetPresentation *m_picker;
};

} // namespace zorva::ui
