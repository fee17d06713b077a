/*
 * Describes the data_transform tool as a JSON schema and turns the arguments of a call into one
 * call of DataTransform::run. The constructor hands the base class a definition put together from
 * the small schema builders below. When the tool runs, it looks up the arguments by the same key
 * names that the schema declares, so a key renamed in one place has to be renamed in the other.
 * The operations are passed on as they came, without being interpreted here, and no state is kept
 * between calls.
 */
#include "ZorvaAgents/Tools/DataTransformTool.hpp"

#include "ZorvaAgents/Tools/DataTransform.hpp"
#include "ZorvaAgents/Tools/ToolArguments.hpp"
#include "ZorvaCore/Support/Text.hpp"

namespace zorva::agents {
namespace {

using core::JSONValue;

// Upper bound on the length of each column name in the schema, for existing columns and new names
// alike.
constexpr int longestName = 200;

JSONValue stringEnum(std::initializer_list<JSONValue> values) {
    return JSONValue::object({{"type", "string"}, {"enum", JSONValue::array(values)}});
}

// Builds on stringEnum and adds the text that states the default, since these members are
// optional.
JSONValue describedEnum(std::initializer_list<JSONValue> values, const char *description) {
    auto schema = stringEnum(values);
    schema.set("description", description);
    return schema;
}

// A minLength of 0 leaves the keyword out, so an empty string is accepted: name(0) is used where a
// column is referred to, and name(1) where an operation gives a column a new name.
JSONValue name(int minLength) {
    auto schema = JSONValue::object({{"type", "string"}, {"maxLength", longestName}});
    if (minLength > 0) {
        schema.set("minLength", minLength);
    }
    return schema;
}

// One flat object serves every operation, and only "op" is required. The schema therefore doesn't
// tie members to their operation: {"op": "head", "path": "/a"} satisfies it although head is
// described with n alone.
JSONValue operationSchema() {
    // Shared by "columns" and "by", so both have the same limit of 100 names.
    const auto columnList =
        JSONValue::object({{"type", "array"}, {"items", name(0)}, {"maxItems", 100}});
    const auto aggregate = JSONValue::object(
        {{"type", "object"},
         {"properties",
          JSONValue::object({{"function", stringEnum({"count", "sum", "mean", "min", "max"})},
                             {"column", name(0)},
                             {"as", name(1)}})},
         {"required", JSONValue::array({"function"})},
         {"additionalProperties", false}});
    const auto properties = JSONValue::object({
        {"op", stringEnum({"select", "rename", "filter", "sort", "group_by", "unique", "head",
                           "tail", "pointer"})},
        {"columns", columnList},
        {"mapping", JSONValue::object({{"type", "object"}, {"additionalProperties", name(1)}})},
        {"column", name(0)},
        {"operator", stringEnum({"==", "!=", "<", "<=", ">", ">=", "contains"})},
        {"value",
         JSONValue::object({{"type", JSONValue::array({"string", "number", "boolean", "null"})}})},
        {"by", columnList},
        {"descending", JSONValue::object({{"type", "boolean"}})},
        {"aggregates",
         JSONValue::object({{"type", "array"}, {"maxItems", 20}, {"items", aggregate}})},
        {"n", JSONValue::object({{"type", "integer"},
                                 {"minimum", 0},
                                 {"maximum", static_cast<std::int64_t>(DataTransform::maxRows)}})},
        {"path", JSONValue::object({{"type", "string"}, {"maxLength", 500}})},
    });
    return JSONValue::object({{"type", "object"},
                              {"properties", properties},
                              {"required", JSONValue::array({"op"})},
                              {"additionalProperties", false}});
}

// The limits on rows and operations are taken from the DataTransform constants, so changing a
// constant changes the published schema with it. The description repeats the members of each
// operation, because the schema alone doesn't say which belong together.
core::ToolDefinition dataTransformDefinition() {
    const auto properties = JSONValue::object({
        {"input",
         JSONValue::object(
             {{"type", "string"}, {"minLength", 1}, {"description", "The CSV or JSON text."}})},
        {"input_format", describedEnum({"csv", "json"}, "Default: detected.")},
        {"output_format", describedEnum({"csv", "json"}, "Default: same as the input.")},
        {"delimiter", describedEnum({",", ";", "\t", "|"}, "CSV delimiter. Default: comma.")},
        {"operations",
         JSONValue::object({{"type", "array"},
                            {"maxItems", static_cast<std::int64_t>(DataTransform::maxOperations)},
                            {"items", operationSchema()}})},
    });
    return {"data_transform",
            "Transforms CSV or JSON passed as text with a fixed list of operations applied in "
            "order: select {columns}, rename {mapping}, filter {column, operator, value}, sort "
            "{by, descending}, group_by {by, aggregates:[{function, column, as}]}, unique "
            "{columns}, head {n}, tail {n}, pointer {path} (JSON Pointer). With no operation it "
            "converts between CSV and JSON. No formulas, no code.",
            JSONValue::object({{"type", "object"},
                               {"properties", properties},
                               {"required", JSONValue::array({"input"})},
                               {"additionalProperties", false}})};
}

// An absent key and a value that isn't a string both give nullopt, the same as leaving the choice
// of format to DataTransform::run.
std::optional<DataTransform::Format> format(const JSONValue &arguments, std::string_view key) {
    const auto *member = arguments[key];
    const auto *text = member ? member->stringValue() : nullptr;
    return text ? DataTransform::formatFromRawValue(*text) : std::nullopt;
}

} // namespace

DataTransformTool::DataTransformTool()
    : ComputationTool(dataTransformDefinition()) {}

ToolOutput DataTransformTool::run(const JSONValue &arguments, const ToolContext &,
                                  std::stop_token) const {
    // An empty delimiter becomes a comma further down, and a longer one is cut to its first
    // character, so ";;" acts as ";".
    const auto delimiter = ToolArguments::string(arguments, "delimiter");
    const auto *operations = arguments["operations"];
    // Absent operations, or a value that isn't an array, end up as an empty list, which is the
    // plain conversion between formats.
    const auto *list = operations ? operations->arrayValue() : nullptr;
    return {DataTransform::run(
                ToolArguments::string(arguments, "input"), format(arguments, "input_format"),
                list ? *list : JSONValue::Array{}, format(arguments, "output_format"),
                delimiter.empty() ? std::string_view(",") : core::text::prefix(delimiter, 1)),
            false, false};
}

} // namespace zorva::agents
