/*
 * Supplies schema builders for tools derived from ServiceTool, and small text helpers for their
 * arguments and messages. The object schemas refuse unlisted keys, and query applies one rule for
 * what counts as an empty query.
 */
#include "ZorvaAgents/Tools/ServiceTool.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/ToolArguments.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

namespace zorva::agents {

core::JSONValue ServiceTool::objectSchema(core::JSONValue properties,
                                          std::initializer_list<core::JSONValue> required) {
    auto schema = core::JSONValue::object({{"type", "object"},
                                           {"properties", std::move(properties)},
                                           {"additionalProperties", false}});
    // An empty list must leave the key out altogether, so the members are copied and extended only
    // when there is something to list.
    if (required.size() > 0) {
        auto members = *schema.objectValue();
        members.emplace("required", core::JSONValue::array(required));
        return core::JSONValue(std::move(members));
    }
    return schema;
}

core::JSONValue ServiceTool::limitSchema(std::int64_t maximum, std::string_view description) {
    return core::JSONValue::object(
        {{"type", "integer"}, {"minimum", 1}, {"maximum", maximum}, {"description", description}});
}

namespace ToolText {

std::string quoted(std::string_view text, std::size_t characters) {
    return "\u201C" + std::string(core::text::prefix(text, characters)) + "\u201D";
}

std::string trimmed(std::string_view text) {
    return std::string(core::text::trimmed(text));
}

std::string query(const core::JSONValue &arguments, std::size_t shortest) {
    // Trimming comes before the count, so a query of three spaces has 0 characters and is refused.
    // An absent or non-string query reads as empty text and ends the same way.
    auto text = trimmed(ToolArguments::string(arguments, "query"));
    if (core::text::characterCount(text) < shortest) {
        throw ToolError("The query is empty.");
    }
    return text;
}

std::string numbered(std::size_t index) {
    return "[" + core::numbers::decimal(static_cast<std::int64_t>(index + 1)) + "]";
}

} // namespace ToolText

} // namespace zorva::agents
