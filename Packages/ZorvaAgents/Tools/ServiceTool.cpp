#include "ZorvaAgents/Tools/ServiceTool.hpp"

#include "ZorvaCore/Support/Text.hpp"

namespace zorva::agents {

core::JSONValue ServiceTool::objectSchema(core::JSONValue properties,
                                          std::initializer_list<core::JSONValue> required) {
    auto schema = core::JSONValue::object({{"type", "object"},
                                           {"properties", std::move(properties)},
                                           {"additionalProperties", false}});
    if (required.size() > 0) {
        auto members = *schema.objectValue();
        members.emplace("required", core::JSONValue::array(required));
        return core::JSONValue(std::move(members));
    }
    return schema;
}

namespace ToolText {

std::string quoted(std::string_view text, std::size_t characters) {
    return "\u201C" + std::string(core::text::prefix(text, characters)) + "\u201D";
}

std::string trimmed(std::string_view text) {
    return std::string(core::text::trimmed(text));
}

} // namespace ToolText

} // namespace zorva::agents
