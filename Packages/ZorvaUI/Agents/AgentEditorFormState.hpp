#pragma once

#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/Permissions/PermissionLevel.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::agents {
struct WebHostPolicy;
}

namespace zorva::ui {

// The agent editor's own state: the edited copy of a profile, the limit switches and texts
// that stand for its two total limits until it is resolved, and the host entry. What the form
// shows and enables is derived from it here, without widgets.
struct AgentEditorFormState {
    // The focusable text inputs of the form.
    enum class Field { name, instructions, tokens, cost, host };

    // The host field's sample, also quoted by its error.
    static constexpr std::string_view sampleHost = "example.com";
    // The editor's choices of time limit, in seconds.
    static constexpr double timeChoices[] = {60, 120, 300, 600, 900, 1800, 3600};

    AgentEditorFormState(agents::AgentProfile original, bool isNew);

    bool isNew;
    agents::AgentProfile original;
    agents::AgentProfile draft;
    bool limitTokens;
    QString tokenText;
    bool limitCost;
    QString costText;
    QString newHost;
    std::optional<QString> hostError;
    bool isSaving = false;

    // The text a stored cost limit opens with: two decimals when they read back as the stored
    // value, else the shortest text that does.
    [[nodiscard]] static QString costTextFor(double value);
    // The total-token limit of `text`: its numeric characters as a whole number of at least
    // 1,000; absent otherwise.
    [[nodiscard]] static std::optional<std::int64_t> tokenLimit(const QString &text);
    // An amount above zero, a decimal comma read as a point; absent otherwise.
    [[nodiscard]] static std::optional<double> costLimit(const QString &text);

    [[nodiscard]] std::optional<std::int64_t> tokenLimit() const { return tokenLimit(tokenText); }
    // The profile Save would store; absent while a switched-on limit text is invalid.
    [[nodiscard]] std::optional<agents::AgentProfile> resolved() const;
    [[nodiscard]] bool isDirty() const;
    [[nodiscard]] bool canSave() const;
    // The per-turn output limit as its stepper shows it: 2048 when unset, within 256...16384.
    [[nodiscard]] std::int64_t outputTokens() const;
    // Stores the value as given.
    void setOutputTokens(std::int64_t value);

    // Whether the tool is allowed.
    [[nodiscard]] bool toolBinding(std::string_view name) const;
    // Allows or forbids the tool, keeping the catalogue's order and unknown names last.
    void setToolBinding(std::string_view name, bool allowed);
    // The preset whose rules equal the changed table, else a custom profile with it.
    void setRule(agents::PermissionLevel level, agents::ApprovalRule rule);
    // Checks `newHost` against the policy and adds its host, or sets `hostError`.
    void addHost(const agents::WebHostPolicy &policy);
    // Removes every entry equal to `host`.
    void removeHost(const std::string &host);

    // The footer of a tool section: how the rule treats tools of the risk.
    [[nodiscard]] static QString ruleText(agents::ApprovalRule rule, agents::ToolRisk risk);
};

} // namespace zorva::ui
