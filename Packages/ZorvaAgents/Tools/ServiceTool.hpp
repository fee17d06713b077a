#pragma once

#include "ZorvaAgents/ToolRuntime/AgentTool.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::agents {

// A built-in tool that works through a back end the application hands it: its definition and
// risk fixed when it is made.
class ServiceTool : public AgentTool {
public:
    [[nodiscard]] core::ToolDefinition definition() const final { return m_definition; }
    [[nodiscard]] ToolRisk risk() const final { return m_risk; }

protected:
    ServiceTool(core::ToolDefinition definition, ToolRisk risk)
        : m_definition(std::move(definition))
        , m_risk(risk) {}

    // The parameters schema of an object with these properties, no others, and the listed
    // required keys (no "required" key when there are none).
    [[nodiscard]] static core::JSONValue
    objectSchema(core::JSONValue properties, std::initializer_list<core::JSONValue> required = {});
    // An integer "limit" property from 1 to `maximum`.
    [[nodiscard]] static core::JSONValue limitSchema(std::int64_t maximum,
                                                     std::string_view description);

private:
    core::ToolDefinition m_definition;
    ToolRisk m_risk;
};

// The texts of the tools' messages.
namespace ToolText {

// The first `characters` characters of the text (all of it by default) between curly quotes.
[[nodiscard]] std::string quoted(std::string_view text,
                                 std::size_t characters = std::string_view::npos);
// The text without white space and line breaks at either end.
[[nodiscard]] std::string trimmed(std::string_view text);
// The trimmed "query" argument; "The query is empty." when it has fewer than `shortest`
// characters.
[[nodiscard]] std::string query(const core::JSONValue &arguments, std::size_t shortest = 1);
// "[n]" for the item at `index`, counted from 0.
[[nodiscard]] std::string numbered(std::size_t index);

} // namespace ToolText

} // namespace zorva::agents
