/*
 * Turns the chosen degree of autonomy into an approval rule for each permission level, and gives
 * that choice its labels, JSON form and hash. rule() holds the whole policy, and table() just asks
 * it level by level. A preset stores no rules and is answered from the switch; only a custom
 * profile consults m_rules. fromJSON ends in one of the same factories, so a loaded profile keeps
 * that split.
 */
#include "ZorvaAgents/Permissions/AutonomyProfile.hpp"

#include "ZorvaCore/Support/Hashing.hpp"

#include <array>

namespace zorva::agents {
namespace {

// Indexed by the value of Kind, so the order must follow the enum: advanced is 2 and picks
// "advanced". fromJSON compares with the same spellings, and a name changed only here would be
// read back as balanced.
constexpr std::array<std::string_view, 4> kindNames{"guided", "balanced", "advanced", "custom"};

// Serves the balanced preset and also fills the gaps of a custom profile.
ApprovalRule balancedRule(PermissionLevel level) {
    return level == PermissionLevel::sensitiveData ? ApprovalRule::askOncePerRun
                                                   : ApprovalRule::askEveryTime;
}

} // namespace

std::vector<AutonomyProfile> AutonomyProfile::selectable() {
    return {guided(), balanced(), advanced()};
}

ApprovalRule AutonomyProfile::rule(PermissionLevel level) const {
    // Settled before the presets are looked at. Of the custom rules only never counts here: a
    // stored askEveryTime for readOnly still gives allow.
    if (level == PermissionLevel::readOnly) {
        if (m_kind == Kind::custom) {
            const auto it = m_rules.find(level);
            if (it != m_rules.end() && it->second == ApprovalRule::never) {
                return ApprovalRule::never;
            }
        }
        return ApprovalRule::allow;
    }
    switch (m_kind) {
    case Kind::guided:
        return level == PermissionLevel::sensitiveData ? ApprovalRule::askEveryTime
                                                       : ApprovalRule::alwaysAsk;
    case Kind::advanced:
        switch (level) {
        case PermissionLevel::sensitiveData:
            return ApprovalRule::allow;
        case PermissionLevel::externalNetwork:
            return ApprovalRule::askOncePerRun;
        // readOnly has already returned, so this covers localModification and externalSideEffects.
        default:
            return ApprovalRule::askEveryTime;
        }
    // A custom profile with no rules thus answers like balanced at each level, yet does not
    // compare equal to it, because the kinds differ.
    case Kind::custom:
        if (const auto it = m_rules.find(level); it != m_rules.end()) {
            return it->second;
        }
        return balancedRule(level);
    case Kind::balanced:
        break;
    }
    return balancedRule(level);
}

// Holds the rules in effect, not the stored ones: a custom askEveryTime for readOnly appears as
// allow here, but unchanged in customRules().
AutonomyProfile::Rules AutonomyProfile::table() const {
    Rules out;
    for (const auto level : core::allCases<PermissionLevel>()) {
        out.emplace(level, rule(level));
    }
    return out;
}

std::string_view AutonomyProfile::title() const {
    switch (m_kind) {
    case Kind::guided:
        return "Guided";
    case Kind::balanced:
        return "Balanced";
    case Kind::advanced:
        return "Advanced";
    case Kind::custom:
        return "Custom";
    }
    return {};
}

// These sentences restate by hand what rule() answers, so a change there needs one here. "Asks
// once per website", for example, stands for advanced giving askOncePerRun at externalNetwork.
std::string_view AutonomyProfile::summary() const {
    switch (m_kind) {
    case Kind::guided:
        return "Asks before every action that reads your data, changes something or reaches a "
               "website.";
    case Kind::balanced:
        return "Reads your data after one confirmation per run. Asks before each change and each "
               "website.";
    case Kind::advanced:
        return "Reads your data without asking. Asks once per website and before every change.";
    case Kind::custom:
        return "Your own rule for each kind of action.";
    }
    return {};
}

core::JSONValue AutonomyProfile::toJSON(const core::CodingOptions &) const {
    core::JSONValue::Object object;
    object.emplace("kind", std::string(kindNames[static_cast<std::size_t>(m_kind)]));
    // Writes the rules as stored, including a readOnly rule that rule() would override, so that
    // customRules() can survive saving and loading.
    if (m_kind == Kind::custom) {
        core::JSONValue::Object rules;
        for (const auto &[level, rule] : m_rules) {
            rules.emplace(std::string(core::rawValue(level)), std::string(core::rawValue(rule)));
        }
        object.emplace("rules", core::JSONValue(std::move(rules)));
    }
    return core::JSONValue(std::move(object));
}

AutonomyProfile AutonomyProfile::fromJSON(const core::JSONValue &json,
                                          const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    const auto kind = in.optional<std::string>("kind");
    if (kind == "guided") {
        return guided();
    }
    if (kind == "advanced") {
        return advanced();
    }
    // A missing kind is an empty optional, which differs from any string, so it ends up here as
    // balanced too.
    if (kind != "custom") {
        return balanced();
    }
    Rules rules;
    const auto given = in.optional<std::map<std::string, std::string>>("rules");
    for (const auto &[name, ruleName] : given.value_or(std::map<std::string, std::string>{})) {
        const auto level = core::fromRawValue<PermissionLevel>(name);
        const auto rule = core::fromRawValue<ApprovalRule>(ruleName);
        // Both names must be known for the pair to count. A level dropped here later takes the
        // balanced rule, so externalNetwork with an unknown rule name becomes askEveryTime.
        if (level && rule) {
            rules.emplace(*level, *rule);
        }
    }
    return custom(std::move(rules));
}

std::size_t AutonomyProfile::hash() const {
    std::size_t seed = 0;
    core::hashCombine(seed, static_cast<std::size_t>(m_kind));
    // A preset has no rules, so its kind says everything. The map iterates in key order, which
    // gives equal custom profiles the same hash whatever order their rules were inserted in.
    if (m_kind == Kind::custom) {
        core::hashCombine(seed, m_rules.size());
        for (const auto &[level, rule] : m_rules) {
            core::hashCombine(seed, static_cast<std::size_t>(level));
            core::hashCombine(seed, static_cast<std::size_t>(rule));
        }
    }
    return seed;
}

} // namespace zorva::agents
