#pragma once

// The model explorer's state and reads: the inspected model, the picker, the default the page
// takes when shown, and every fact of the chosen model from the library and the on-device
// state at the call. Changes of either state are published as `facts`, so the page is drawn
// anew from them; nothing is cached.

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerContent.hpp"

#include <QFlags>
#include <QObject>
#include <QString>

#include <cstdint>
#include <optional>

namespace zorva::ui {

class AppModel;

enum class ExplorerChange { model = 1, picker = 2, facts = 4 };
Q_DECLARE_FLAGS(ExplorerChanges, ExplorerChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(ExplorerChanges)

class ModelExplorerController final : public QObject {
    Q_OBJECT

public:
    // `app` must outlive the controller.
    explicit ModelExplorerController(AppModel &app, QObject *parent = nullptr);
    ~ModelExplorerController() override;

    [[nodiscard]] const ModelExplorerState &state() const noexcept { return m_state; }

    // The page's task each time it is shown: the library's default model, unless one is chosen.
    void takeDefault();
    // The picker's pick; stored nowhere.
    void choose(const core::ModelRef &model);
    void setShowPicker(bool shown);
    // "Open Models": the main window's Models tab.
    void openModels();

    // ---- the chosen model's facts, read now ----
    [[nodiscard]] ExplorerBody body() const;
    [[nodiscard]] std::optional<core::ModelInfo> info() const;
    [[nodiscard]] std::optional<core::ZorvaError> availability() const;
    // The custom endpoint's name, else the provider's.
    [[nodiscard]] QString runsAt() const;
    // The catalogue card of an on-device model.
    [[nodiscard]] std::optional<local::LocalModelCard> localCard() const;
    // The bytes of the card's installed copy (the first with its id), if installed.
    [[nodiscard]] std::optional<std::int64_t> bytesOnDisk(const local::LocalModelCard &card) const;
    // The engine's fit sentence for the card at the context it chooses.
    [[nodiscard]] QString fitExplanation(const local::LocalModelCard &card) const;

Q_SIGNALS:
    void changed(zorva::ui::ExplorerChanges what);

private:
    void factsChanged();

    AppModel &m_app;
    ModelExplorerState m_state;
};

} // namespace zorva::ui
