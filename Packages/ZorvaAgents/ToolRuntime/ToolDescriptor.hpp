/*
 * Holds a tool's description as a plain value that can be copied, compared and hashed. The list in
 * fields() names the members for the shared core helpers, while the side-effect sentence is worked
 * out from the permission on request and not stored.
 */
#pragma once

#include "ZorvaAgents/Permissions/PermissionLevel.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::agents {

// A registered tool as the screens describe it.
struct ToolDescriptor {
    // The tool's name.
    std::string id;
    std::string summary;
    core::JSONValue inputSchema;
    std::string outputSummary;
    ToolRisk risk = ToolRisk::safe;
    // Kept apart from the risk because a tool may name a level other than its risk's default.
    PermissionLevel permission = PermissionLevel::readOnly;
    // Seconds; absent means no limit.
    std::optional<double> timeout;
    // Agrees with defaultIsIdempotent for the default risk, safe; raising the risk does not change
    // it.
    bool isIdempotent = true;

    // What a call touches, by its permission alone.
    [[nodiscard]] std::string sideEffects() const;
    [[nodiscard]] static constexpr bool supportsCancellation() { return true; }

    static constexpr auto fields() {
        using core::field;
        // A new member must be added here too, or descriptors that differ only in it compare
        // equal.
        return std::tuple{field("id", &ToolDescriptor::id),
                          field("summary", &ToolDescriptor::summary),
                          field("inputSchema", &ToolDescriptor::inputSchema),
                          field("outputSummary", &ToolDescriptor::outputSummary),
                          field("risk", &ToolDescriptor::risk),
                          field("permission", &ToolDescriptor::permission),
                          field("timeout", &ToolDescriptor::timeout),
                          field("isIdempotent", &ToolDescriptor::isIdempotent)};
    }
    friend bool operator==(const ToolDescriptor &a, const ToolDescriptor &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::ToolDescriptor>
    : zorva::core::FieldHash<zorva::agents::ToolDescriptor> {};
