#pragma once

#include "ZorvaDesign/Components/ZorvaCard.hpp"

#include <QString>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::agents {
struct AgentProfile;
}

namespace zorva::ui {

class ModelLibrary;

// The card at the top of the run page: the agent's model and where it runs, the tools it may
// use, and warnings about tool support and data sent to a cloud provider. Only reads; the
// page shows it again whenever the profile or the library changes.
class AgentProfileSummary final : public design::ZorvaCard {
    Q_OBJECT

public:
    explicit AgentProfileSummary(const ModelLibrary &library, QWidget *parent = nullptr);

    ~AgentProfileSummary() override;

    // Shows the profile; the same profile again changes nothing.
    void setProfile(const agents::AgentProfile &profile);
    // Shows the profile again, after the library changed.
    void refresh();

    // Where the model runs: "On this computer", the custom endpoint's name, else the provider.
    [[nodiscard]] static QString placeText(const ModelLibrary &library,
                                           const agents::AgentProfile &profile);
    // The tool-support warning, when the tools row shows and the model may not take tools.
    [[nodiscard]] static std::optional<QString> toolWarning(const ModelLibrary &library,
                                                            const agents::AgentProfile &profile);
    // The cloud note; none for an on-device model.
    [[nodiscard]] static std::optional<QString> cloudNote(const ModelLibrary &library,
                                                          const agents::AgentProfile &profile);

private:
    void build(const agents::AgentProfile &profile);

    const ModelLibrary &m_library;
    std::unique_ptr<agents::AgentProfile> m_shown;
};

} // namespace zorva::ui
