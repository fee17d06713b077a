/*
 * Checks how ToolCallParser separates tool calls from plain text in streamed model output, and how
 * toolCallFormat picks the markup to look for. Each parse case goes through parse, which feeds the
 * output to a new parser in chunks, calls finish and joins neighbouring texts, so one expected
 * list holds for every chunk size. What does not form a proper call must come back as text, with
 * nothing lost. The last two tests drive the parser directly, for its size limit and its own
 * identifiers.
 */
#include "ZorvaLocal/Runtime/Text/ToolCallParser.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace toolCallParserTests {

using core::JSONValue;
using Event = ToolCallParser::Event;

Event text(std::string t) {
    return ToolCallParser::Text{std::move(t)};
}

// The arguments must be valid JSON, since the parse result is dereferenced at once.
Event call(std::string id, std::string name, std::string_view arguments) {
    return core::ToolCall{std::move(id), std::move(name), *JSONValue::parse(arguments), {}};
}

std::string describe(const std::vector<Event> &events) {
    std::string out;
    for (const auto &e : events) {
        if (const auto *t = std::get_if<ToolCallParser::Text>(&e)) {
            out += "text(" + t->text + ") ";
        } else {
            const auto &c = std::get<core::ToolCall>(e);
            out += "call(" + c.id + "," + c.name + "," + c.arguments.serialized() + ") ";
        }
    }
    return out;
}

// Feeds the output in chunks of `size` bytes (the whole output at once when 0); joins
// adjacent texts, which a stream may split anywhere.
std::vector<Event> parse(ToolCallFormat format, std::string_view output, std::size_t size) {
    int next = 0;
    // The parser draws its ids from this counter, so expected calls can name id1, id2 and so on,
    // starting afresh with each parse.
    ToolCallParser parser(format, [&] { return "id" + std::to_string(++next); });
    std::vector<Event> events;
    const auto add = [&](std::vector<Event> more) {
        for (auto &e : more) {
            auto *t = std::get_if<ToolCallParser::Text>(&e);
            if (t != nullptr && !events.empty()) {
                if (auto *last = std::get_if<ToolCallParser::Text>(&events.back())) {
                    last->text += t->text;
                    continue;
                }
            }
            events.push_back(std::move(e));
        }
    };
    const std::size_t step = size == 0 ? std::max<std::size_t>(output.size(), 1) : size;
    for (std::size_t at = 0; at < output.size(); at += step) {
        // substr shortens the last chunk: 13 bytes at size 3 are cut at 0, 3, 6, 9 and 12, and the
        // last chunk holds one byte.
        add(parser.consume(output.substr(at, step)));
    }
    // An unfinished tag or block may still be held inside the parser, and finish releases it as
    // text or as a call.
    add(parser.finish());
    return events;
}

struct ParseCase {
    const char *name;
    ToolCallFormat format;
    std::string output;
    std::vector<Event> expected;
};

class ToolCallParsing : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ToolCallParsing, GivesCallsAndKeepsText) {
    // Small chunks cut through the markup: the opening tag of a tagged call has 11 bytes, so even
    // size 7 cannot deliver it whole. Size 0 gives the result without any cuts.
    for (const std::size_t size : {0, 1, 3, 7}) {
        SCOPED_TRACE(size);
        const auto events = parse(GetParam().format, GetParam().output, size);
        EXPECT_EQ(events, GetParam().expected) << describe(events);
    }
}

// Must stay above parseCases, which copies it while globals are initialised in their order of
// definition.
const std::string weather = R"({"name": "get_weather", "arguments": {"city": "Paris"}})";

// Line breaks inside a tagged block vanish, but one between two blocks stays as text, while the
// separator between bare calls is dropped. Arguments given as a JSON string are parsed into an
// object. An id in the output wins over the counter, as abc123XYZ shows. Rejected blocks come back
// with their tags.
const ParseCase parseCases[] = {
    {"TaggedBetweenText",
     ToolCallFormat::taggedJSON,
     "Let me check.<tool_call>\n" + weather + "\n</tool_call>Done.",
     {text("Let me check."), call("id1", "get_weather", R"({"city": "Paris"})"), text("Done.")}},
    {"TaggedTwoCalls",
     ToolCallFormat::taggedJSON,
     "<tool_call>\n" + weather +
         "\n</tool_call>\n<tool_call>\n{\"name\": \"search\", "
         "\"arguments\": {}}\n</tool_call>",
     {call("id1", "get_weather", R"({"city": "Paris"})"), text("\n"), call("id2", "search", "{}")}},
    {"TaggedArgumentsAsText",
     ToolCallFormat::taggedJSON,
     R"(<tool_call>{"name": "f", "arguments": "{\"a\": 1}"}</tool_call>)",
     {call("id1", "f", R"({"a": 1})")}},
    {"TaggedMalformedStaysText",
     ToolCallFormat::taggedJSON,
     "<tool_call>{\"name\": \"f\", \"arguments\": {</tool_call> after",
     {text("<tool_call>{\"name\": \"f\", \"arguments\": {</tool_call> after")}},
    {"TaggedWithoutNameStaysText",
     ToolCallFormat::taggedJSON,
     "<tool_call>{\"arguments\": {}}</tool_call>",
     {text("<tool_call>{\"arguments\": {}}</tool_call>")}},
    {"TaggedUnterminatedStaysText",
     ToolCallFormat::taggedJSON,
     "a<tool_call>{\"name\": \"f\"",
     {text("a<tool_call>{\"name\": \"f\"")}},
    {"TaggedPartialOpenAtEnd", ToolCallFormat::taggedJSON, "see <tool", {text("see <tool")}},
    {"BareCall",
     ToolCallFormat::bareJSON,
     R"({"name": "search", "parameters": {"query": "x"}})",
     {call("id1", "search", R"({"query": "x"})")}},
    {"BareCallAfterPythonTag",
     ToolCallFormat::bareJSON,
     R"(<|python_tag|>{"name": "f", "parameters": {"n": 2}})",
     {call("id1", "f", R"({"n": 2})")}},
    {"BareCallsSeparated",
     ToolCallFormat::bareJSON,
     R"({"name": "a", "parameters": {}}; {"name": "b", "parameters": {}})",
     {call("id1", "a", "{}"), call("id2", "b", "{}")}},
    {"BareTextFirstIsText",
     ToolCallFormat::bareJSON,
     R"(Sure: {"name": "f", "parameters": {}})",
     {text(R"(Sure: {"name": "f", "parameters": {}})")}},
    {"BareMalformedIsText",
     ToolCallFormat::bareJSON,
     "{not json at all",
     {text("{not json at all")}},
    {"ToolCallsTag",
     ToolCallFormat::toolCallsTag,
     R"(Sure [TOOL_CALLS] [{"name": "f", "arguments": {"a": 1}, "id": "abc123XYZ"}])",
     {text("Sure "), call("abc123XYZ", "f", R"({"a": 1})")}},
    {"ToolCallsTagMalformed",
     ToolCallFormat::toolCallsTag,
     "[TOOL_CALLS] [{\"name\": ",
     {text("[TOOL_CALLS] [{\"name\": ")}},
    {"NoFormatKeepsMarkup",
     ToolCallFormat::none,
     "<tool_call>" + weather + "</tool_call>",
     {text("<tool_call>" + weather + "</tool_call>")}},
    {"PlainText", ToolCallFormat::taggedJSON, "Hello < world", {text("Hello < world")}},
};

INSTANTIATE_TEST_SUITE_P(Cases, ToolCallParsing, ::testing::ValuesIn(parseCases),
                         [](const auto &param) { return std::string(param.param.name); });

// The qwen and smollm3 families give tagged calls even with an empty template. For llama the
// template decides: one that mentions tools means bare JSON, one without means none. An unknown
// family is judged by the markup in its template.
TEST(ToolCallFormat, FollowsTheFamilyAndItsTemplate) {
    EXPECT_EQ(toolCallFormat("qwen3", ""), ToolCallFormat::taggedJSON);
    EXPECT_EQ(toolCallFormat("qwen2", ""), ToolCallFormat::taggedJSON);
    EXPECT_EQ(toolCallFormat("smollm3", ""), ToolCallFormat::taggedJSON);
    EXPECT_EQ(toolCallFormat("llama", "{% if tools %}"), ToolCallFormat::bareJSON);
    EXPECT_EQ(toolCallFormat("llama", "[INST]"), ToolCallFormat::none);
    EXPECT_EQ(toolCallFormat("mistral", "[TOOL_CALLS]"), ToolCallFormat::toolCallsTag);
    EXPECT_EQ(toolCallFormat("gemma3_text", "<start_of_turn>"), ToolCallFormat::none);
    EXPECT_EQ(toolCallFormat("phi3", "<|assistant|>"), ToolCallFormat::none);
    EXPECT_EQ(toolCallFormat("other", "<tool_call>"), ToolCallFormat::taggedJSON);
}

// The block is never closed and exceeds maxCallBytes. std::get throws if an event is a call, so
// the test also fails on that, and the joined texts must equal the input byte for byte.
TEST(ToolCallParser, OversizedBlockIsText) {
    ToolCallParser parser(ToolCallFormat::taggedJSON);
    std::string given = "<tool_call>" + std::string(ToolCallParser::maxCallBytes + 10, 'x');
    std::string seen;
    for (auto &e : parser.consume(given)) {
        seen += std::get<ToolCallParser::Text>(e).text;
    }
    for (auto &e : parser.finish()) {
        seen += std::get<ToolCallParser::Text>(e).text;
    }
    EXPECT_EQ(seen, given);
}

// Without an id source the parser makes its own ids. The two blocks touch, so no text event comes
// between them and the count is exactly 2.
TEST(ToolCallParser, GeneratedIdentifiersAreUnique) {
    ToolCallParser parser(ToolCallFormat::taggedJSON);
    auto events = parser.consume("<tool_call>" + weather + "</tool_call><tool_call>" + weather +
                                 "</tool_call>");
    ASSERT_EQ(events.size(), 2u);
    const auto &a = std::get<core::ToolCall>(events[0]);
    const auto &b = std::get<core::ToolCall>(events[1]);
    EXPECT_TRUE(a.id.starts_with("call_"));
    EXPECT_NE(a.id, b.id);
}

} // namespace toolCallParserTests
} // namespace
} // namespace zorva::local
