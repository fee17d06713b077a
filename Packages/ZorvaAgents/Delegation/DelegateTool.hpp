#pragma once

#include "ZorvaAgents/Delegation/DelegateRole.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// The delegate tool, which the runner handles itself: its definition and the parsing of a call.
namespace zorva::agents::DelegateTool {

inline constexpr std::string_view name = "delegate";
// Tasks one call may hand out; the schema's bound too.
inline constexpr std::size_t maxTasks = 4;

// One task of a call.
struct Assignment {
    // The call's id, "#" and the task's position from 1.
    std::string id;
    DelegateRole role = DelegateRole::research;
    std::string task;
    // Absent: all of the parent's tools.
    std::optional<std::vector<std::string>> tools;

    static constexpr auto fields() {
        return std::tuple{
            core::field("id", &Assignment::id), core::field("role", &Assignment::role),
            core::field("task", &Assignment::task), core::field("tools", &Assignment::tools)};
    }
    friend bool operator==(const Assignment &a, const Assignment &b) {
        return core::equalFields(a, b);
    }
};

// Built once, on first use.
[[nodiscard]] const core::ToolDefinition &definition();

// The tasks of a call, in order; throws the validator's ToolError for arguments off the schema.
[[nodiscard]] std::vector<Assignment> assignments(const core::JSONValue &arguments,
                                                  std::string_view callID);

} // namespace zorva::agents::DelegateTool

template <>
struct std::hash<zorva::agents::DelegateTool::Assignment>
    : zorva::core::FieldHash<zorva::agents::DelegateTool::Assignment> {};
