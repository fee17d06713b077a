/*
 * Pins the exact wording and order of the issues that tool arguments raise against a JSON schema.
 * SchemaValidator::issues is compared as a list of strings, while SchemaValidator::validate is
 * compared through the single ToolError message it throws. The helpers issuesOf and messageOf turn
 * both into plain values, so a changed word, a swapped order or an additional issue fails a test.
 * The number rule of exactInt, with its upper bound, has a test of its own.
 */
#include "ZorvaAgents/SchemaValidator/SchemaValidator.hpp"
#include "ZorvaAgents/ToolRuntime/ExactInt.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

namespace zorva::agents {
namespace {
namespace schemaValidatorTests {

using core::JSONValue;
using core::testing::json;

std::vector<std::string> issuesOf(const char *value, const char *schema) {
    return SchemaValidator::issues(json(value), json(schema));
}

// Gives back the message of the ToolError, or an empty string when validate accepts the arguments,
// so a test expects "" for success. An error marked transient fails the calling test as well, and
// other exception types are not caught here.
std::string messageOf(const JSONValue &arguments, const JSONValue &schema) {
    try {
        SchemaValidator::validate(arguments, core::ToolDefinition{"probe", "", schema});
    } catch (const ToolError &error) {
        EXPECT_FALSE(error.isTransient());
        return error.message();
    }
    return {};
}

// A double with a zero fraction counts as whole, so 3.0 gives 3 and 3.5 gives nothing.
// 9007199254740992 is 2 to the 53rd, from where a double can no longer tell every whole number
// from its neighbour, so that value is already refused. Digits in a string are not converted.
TEST(ExactInt, OnlyWholeNumbersBelowTwoToThe53) {
    EXPECT_EQ(exactInt(JSONValue(3.0)), 3);
    EXPECT_EQ(exactInt(JSONValue(-7)), -7);
    EXPECT_FALSE(exactInt(JSONValue(3.5)));
    EXPECT_FALSE(exactInt(JSONValue(9007199254740992.0)));
    EXPECT_FALSE(exactInt(JSONValue("12")));
    EXPECT_FALSE(exactInt(JSONValue()));
}

TEST(SchemaValidator, IssueTable) {
    struct Case {
        const char *value;
        const char *schema;
        // Compared as a whole vector, so the order of the issues matters; an empty list means the
        // value is accepted.
        std::vector<std::string> issues;
    };
    // Missing properties are reported in the order of the schema's "required" list (b before a),
    // but allowed names are sorted (a, b). A keyword whose own value has the wrong type is
    // ignored: "minimum": "0" and "minItems": 1.5 raise nothing, and the 3 in a type list is left
    // out of the message. An enum issue comes before a length issue, and a maximum before an
    // exclusiveMinimum. Lengths count characters, so the two-byte "é" is reported as 1. Enum
    // numbers compare by value, which lets 2 match 2.0.
    const Case cases[] = {
        {"{}",
         R"({"required": ["b", "a"]})",
         {"b: this required property is missing.", "a: this required property is missing."}},
        {R"({"n": 3.0})", R"({"properties": {"n": {"type": "integer"}}})", {}},
        {R"({"n": 3.5})",
         R"({"properties": {"n": {"type": "integer"}}})",
         {"\u201Cn\u201D must be of type integer, got number."}},
        {"null", R"({"type": ["string", "null"]})", {}},
        {R"("x")", R"({"type": ["string", "null"]})", {}},
        {"4",
         R"({"type": ["string", 3, "null"]})",
         {"arguments must be of type string or null, got integer."}},
        {"4",
         R"({"type": "string", "minLength": 3})",
         {"arguments must be of type string, got integer."}},
        {"4", R"({"type": "whatever"})", {"arguments must be of type whatever, got integer."}},
        {"4", R"({"type": 4})", {}},
        {R"("a")", R"({"minLength": 1})", {}},
        {R"("")", R"({"minLength": 1})", {"arguments must not be empty."}},
        {R"("é")", R"({"minLength": 3})", {"arguments must have at least 3 characters, got 1."}},
        {R"("abcd")",
         R"({"maxLength": 3, "enum": ["ab"]})",
         {"arguments must be one of \"ab\", got \"abcd\".",
          "arguments must have at most 3 characters, got 4."}},
        {"2", R"({"enum": [2.0, "x"]})", {}},
        {R"({"x": 1})",
         R"({"additionalProperties": false})",
         {"\u201Cx\u201D is not a known property."}},
        {R"({"x": 1})",
         R"({"additionalProperties": false, "properties": {"b": {}, "a": {}}})",
         {"\u201Cx\u201D is not a known property (allowed: a, b)."}},
        {R"({"z": 1, "y": "s"})",
         R"({"required": ["q"], "additionalProperties": {"type": "string"}})",
         {"q: this required property is missing.",
          "\u201Cz\u201D must be of type string, got integer."}},
        {R"({"o": {}})",
         R"({"properties": {"o": {"required": ["k"]}}})",
         {"o.k: this required property is missing."}},
        {"-1", R"({"minimum": 0})", {"arguments must be at least 0, got -1."}},
        {"10", R"({"exclusiveMaximum": 10})", {"arguments must be less than 10, got 10."}},
        {"0.5",
         R"({"exclusiveMinimum": 0.5, "maximum": 0.25})",
         {"arguments must be at most 0.25, got 0.5.",
          "arguments must be greater than 0.5, got 0.5."}},
        {"-1", R"({"minimum": "0"})", {}},
        {"[]", R"({"minItems": 1.5})", {}},
        {"[]", R"({"minItems": 1})", {"arguments must have at least 1 item(s), got 0."}},
        {"[1, 2]",
         R"({"maxItems": 1, "items": {"type": "string"}})",
         {"arguments must have at most 1 item(s), got 2.",
          "\u201C[0]\u201D must be of type string, got integer.",
          "\u201C[1]\u201D must be of type string, got integer."}},
        {R"({"anything": [1]})", "true", {}},
        {R"({"a": 1})", R"({"unknownKeyword": 5})", {}},
    };
    for (const auto &c : cases) {
        // Both JSON texts are printed on failure, because the table rows have no names.
        EXPECT_EQ(issuesOf(c.value, c.schema), c.issues) << c.value << " against " << c.schema;
    }
}

// Written as JSON, the option has 72 characters with its quotes. The message keeps the first 60,
// the opening quote and 59 letters, and then puts an ellipsis where the rest and the closing quote
// were.
TEST(SchemaValidator, LongEnumOptionsAreCut) {
    const std::string long70(70, 'a');
    const auto schema = json(("{\"enum\": [\"" + long70 + "\"]}").c_str());
    const auto found = SchemaValidator::issues(JSONValue("b"), schema);
    ASSERT_EQ(found.size(), 1U);
    EXPECT_EQ(found[0],
              "arguments must be one of \"" + std::string(59, 'a') + "\u2026, got \"b\".");
}

TEST(SchemaValidator, ValidateMessages) {
    // The arguments must be an object even under the empty schema, which sets no type itself. The
    // message names the type by value: 2 is an integer and 2.5 a number.
    EXPECT_EQ(messageOf(json("[1]"), json("{}")),
              "Invalid arguments for probe: the arguments must be a JSON object, got array.");
    EXPECT_EQ(messageOf(JSONValue(2), json("{}")),
              "Invalid arguments for probe: the arguments must be a JSON object, got integer.");
    EXPECT_EQ(messageOf(JSONValue(2.5), json("{}")),
              "Invalid arguments for probe: the arguments must be a JSON object, got number.");
    // A schema that is not an object places no demands on the arguments, so nothing is thrown.
    EXPECT_EQ(messageOf(json(R"({"x": 1})"), JSONValue("not a schema")), "");
    EXPECT_EQ(messageOf(json("{}"), json(R"({"required": ["a"]})")),
              "Invalid arguments for probe:\n- a: this required property is missing.\nCorrect "
              "the arguments and call the tool again.");

    // Twenty integers against a string schema would give twenty issues, enough to show how the
    // message is shortened.
    JSONValue::Array many;
    for (int i = 0; i < 20; ++i) {
        many.emplace_back(i);
    }
    JSONValue arguments = json("{}");
    arguments.set("list", JSONValue(many));
    const auto message =
        messageOf(arguments, json(R"({"properties": {"list": {"items": {"type": "string"}}}})"));
    // Ten line breaks stand for eight issues, the "and 1 more" line and the closing "Correct"
    // line. The marker says 1 although twelve failing elements are not listed, so it must not be
    // read as a total.
    EXPECT_EQ(std::count(message.begin(), message.end(), '\n'), 10) << message;
    EXPECT_NE(message.find("\n- \u2026 and 1 more\nCorrect"), std::string::npos) << message;
    EXPECT_EQ(message.find("[9]"), std::string::npos) << message;
}

TEST(SchemaValidator, DeepNestingStopsAtTheLimit) {
    // 32 levels of {"a": ...} below the arguments, with object schemas all the way down.
    std::string value = "1";
    // The innermost value is an integer against a string schema, so a check that got to the bottom
    // would report a type issue. At 32 levels the nesting issue appears alone in its place.
    std::string schema = R"({"type": "string"})";
    for (int i = 0; i < 32; ++i) {
        value = "{\"a\": " + value + "}";
        schema = "{\"type\": \"object\", \"properties\": {\"a\": " + schema + "}}";
    }
    EXPECT_EQ(issuesOf(value.c_str(), schema.c_str()),
              std::vector<std::string>{"arguments are nested too deeply to validate."});
    // One level less is checked to the bottom.
    const auto inner = json(value.c_str());
    // Value and schema are both entered through "a", which leaves 31 matching levels on each side.
    EXPECT_EQ(
        SchemaValidator::issues(*inner["a"], *json(schema.c_str())["properties"]->operator[]("a"))
            .size(),
        1U);
}

} // namespace schemaValidatorTests
} // namespace
} // namespace zorva::agents
