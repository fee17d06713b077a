/*
 * Keeps which model is inspected and whether the picker is open, and answers questions about that
 * model by asking the library and the on-device state on the spot. The setters change the state
 * first and then emit `changed`, so a listener that reads back sees the new value. Changes in the
 * two sources go out through the same signal, after which the listener is expected to call the
 * readers again.
 */
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerController.hpp"

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/LocalModels/Queries/LocalQueries.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

namespace zorva::ui {

ModelExplorerController::ModelExplorerController(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_app(app) {
    ModelLibrary *library = &app.library();
    // The braced list needs a single pointer type, so only signals with the same signature fit in
    // it; one with other parameters needs its own connect.
    for (auto signal : {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
                        &ModelLibrary::endpointModelsChanged, &ModelLibrary::endpointErrorsChanged,
                        &ModelLibrary::localModelsChanged}) {
        connect(library, signal, this, &ModelExplorerController::factsChanged);
    }
    LocalModels *local = &app.local();
    for (auto signal : {&LocalModels::catalogChanged, &LocalModels::installedChanged,
                        &LocalModels::importedChanged, &LocalModels::registryChanged}) {
        connect(local, signal, this, &ModelExplorerController::factsChanged);
    }
}

ModelExplorerController::~ModelExplorerController() = default;

// A choice made earlier is kept. When the library offers no default, the state stays empty and
// nothing is emitted, so a later call tries again.
void ModelExplorerController::takeDefault() {
    if (m_state.model) {
        return;
    }
    if (auto model = defaultModel(m_app.library())) {
        m_state.model = std::move(model);
        Q_EMIT changed(ExplorerChange::model);
    }
}

void ModelExplorerController::choose(const core::ModelRef &model) {
    if (m_state.model != model) {
        m_state.model = model;
        Q_EMIT changed(ExplorerChange::model);
    }
}

void ModelExplorerController::setShowPicker(bool shown) {
    // The equality test ends the round trip with the view, where the sheet reports its presented
    // state back to this setter.
    if (m_state.showPicker != shown) {
        m_state.showPicker = shown;
        Q_EMIT changed(ExplorerChange::picker);
    }
}

void ModelExplorerController::openModels() {
    m_app.setTab(AppTab::models);
}

ExplorerBody ModelExplorerController::body() const {
    return explorerBody(m_state, info().has_value(), !selectable(m_app.library()).empty());
}

std::optional<core::ModelInfo> ModelExplorerController::info() const {
    if (!m_state.model) {
        return std::nullopt;
    }
    // The qualifier is needed: inside the class, plain `info` finds the member, which hides the
    // free function.
    return ui::info(m_app.library(), *m_state.model);
}

std::optional<core::ZorvaError> ModelExplorerController::availability() const {
    if (!m_state.model) {
        return std::nullopt;
    }
    return ui::availability(m_app.library(), *m_state.model);
}

QString ModelExplorerController::runsAt() const {
    if (!m_state.model) {
        return {};
    }
    return QString::fromStdString(providerName(m_app.library(), *m_state.model));
}

std::optional<local::LocalModelCard> ModelExplorerController::localCard() const {
    // Other providers never reach the catalogue lookup, even if one of their model ids equals a
    // card's.
    if (!m_state.model || m_state.model->provider != core::ProviderKind::mlx) {
        return std::nullopt;
    }
    return card(m_app.local(), m_state.model->modelID);
}

std::optional<std::int64_t>
ModelExplorerController::bytesOnDisk(const local::LocalModelCard &card) const {
    for (const auto &installed : m_app.local().installed()) {
        if (installed.card.id == card.id) {
            return installed.bytesOnDisk;
        }
    }
    return std::nullopt;
}

QString ModelExplorerController::fitExplanation(const local::LocalModelCard &card) const {
    return QString::fromStdString(verdict(m_app.local(), card).explanation());
}

void ModelExplorerController::factsChanged() {
    Q_EMIT changed(ExplorerChange::facts);
}

} // namespace zorva::ui
