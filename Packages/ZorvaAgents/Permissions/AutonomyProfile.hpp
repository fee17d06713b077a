#pragma once

#include "ZorvaAgents/Permissions/PermissionLevel.hpp"
#include "ZorvaCore/Domain/Coding.hpp"

#include <cstddef>
#include <functional>
#include <map>
#include <string_view>
#include <vector>

namespace zorva::agents {

// When the user is asked before a tool runs: one of three presets or a rule per level.
class AutonomyProfile {
public:
    enum class Kind { guided, balanced, advanced, custom };
    using Rules = std::map<PermissionLevel, ApprovalRule>;

    [[nodiscard]] static AutonomyProfile guided() { return AutonomyProfile(Kind::guided, {}); }
    [[nodiscard]] static AutonomyProfile balanced() { return AutonomyProfile(Kind::balanced, {}); }
    [[nodiscard]] static AutonomyProfile advanced() { return AutonomyProfile(Kind::advanced, {}); }
    [[nodiscard]] static AutonomyProfile custom(Rules rules) {
        return AutonomyProfile(Kind::custom, std::move(rules));
    }
    // The presets offered for choice, custom not among them.
    [[nodiscard]] static std::vector<AutonomyProfile> selectable();

    [[nodiscard]] Kind kind() const { return m_kind; }
    // The custom dictionary as given; empty for a preset.
    [[nodiscard]] const Rules &customRules() const { return m_rules; }

    // A level missing from a custom dictionary takes the balanced rule; readOnly is only ever
    // allowed or forbidden.
    [[nodiscard]] ApprovalRule rule(PermissionLevel level) const;
    // rule() of every level: always five entries.
    [[nodiscard]] Rules table() const;
    [[nodiscard]] std::string_view title() const;
    [[nodiscard]] std::string_view summary() const;

    // {"kind": name} and, for custom, "rules": {level: rule}.
    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    // Lenient: an unknown kind is balanced, unknown levels and rules are skipped.
    [[nodiscard]] static AutonomyProfile fromJSON(const core::JSONValue &json,
                                                  const core::CodingOptions &options = {});

    friend bool operator==(const AutonomyProfile &, const AutonomyProfile &) = default;
    [[nodiscard]] std::size_t hash() const;

private:
    AutonomyProfile(Kind kind, Rules rules)
        : m_kind(kind)
        , m_rules(std::move(rules)) {}

    Kind m_kind;
    Rules m_rules;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::AutonomyProfile> {
    std::size_t operator()(const zorva::agents::AutonomyProfile &p) const { return p.hash(); }
};
