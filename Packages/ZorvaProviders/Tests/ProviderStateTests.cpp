#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace providerStateTests {

using core::JSONValue;
using core::ToolCall;

TEST(ProviderState, WrapsEveryPayloadButEmptyOnes) {
    for (const JSONValue &empty : {JSONValue(""), JSONValue(JSONValue::Array{}), JSONValue()}) {
        EXPECT_FALSE(ProviderState::make("f", empty)) << empty.serialized();
    }
    for (const JSONValue &kept :
         {JSONValue(JSONValue::Object{}), JSONValue(false), JSONValue(0), JSONValue("t")}) {
        EXPECT_EQ(ProviderState::make("f", kept),
                  JSONValue::object({{"format", "f"}, {"payload", kept}}));
    }
}

TEST(ProviderState, MakesEnvelopesUpToTheByteLimit) {
    // {"format":"f","payload":"…"} is 26 bytes around the text.
    const std::size_t frame = JSONValue::object({{"format", "f"}, {"payload", ""}}).data().size();
    const std::string fits(ProviderState::maximumBytes - frame, 'x');
    EXPECT_TRUE(ProviderState::make("f", fits));
    EXPECT_FALSE(ProviderState::make("f", fits + "x"));
}

TEST(ProviderState, FindsThePayloadOfTheAskedFormat) {
    const auto call = [](std::optional<JSONValue> state) {
        return ToolCall{"id", "name", JSONValue::Object{}, std::move(state)};
    };
    const auto withoutPayload = call(JSONValue::object({{"format", "deepseek.reasoning_content"}}));
    const auto other = call(ProviderState::make("mistral.thinking", "m"));
    const auto upper = call(ProviderState::make("DeepSeek.Reasoning_Content", "u"));
    const auto wanted = call(ProviderState::make("deepseek.reasoning_content", "think"));
    const auto numeric = call(JSONValue::object({{"format", 3}, {"payload", "p"}}));

    EXPECT_FALSE(ProviderState::payload(call(std::nullopt), "deepseek.reasoning_content"));
    EXPECT_FALSE(ProviderState::payload(withoutPayload, "deepseek.reasoning_content"));
    EXPECT_FALSE(ProviderState::payload(upper, "deepseek.reasoning_content"));
    EXPECT_FALSE(ProviderState::payload(numeric, "3"));
    EXPECT_EQ(ProviderState::payload(std::vector{withoutPayload, other, upper, wanted},
                                     "deepseek.reasoning_content"),
              JSONValue("think"));
    EXPECT_FALSE(ProviderState::payload(std::vector{other}, "deepseek.reasoning_content"));
}

TEST(ToolArguments, ParsesObjectsAndKeepsAnythingElseRaw) {
    const auto raw = [](std::string text) {
        return JSONValue::object({{"_raw", std::move(text)}});
    };
    const std::vector<std::pair<std::string, JSONValue>> cases{
        {" \n\t ", JSONValue(JSONValue::Object{})},
        {"", JSONValue(JSONValue::Object{})},
        {"  {\"city\":\"Oslo\"}\n", JSONValue::object({{"city", "Oslo"}})},
        {"[1,2]", raw("[1,2]")},
        {" {\"city\": ", raw(" {\"city\": ")},
        {"null", raw("null")},
        {"\"text\"", raw("\"text\"")},
    };
    for (const auto &[text, expected] : cases) {
        SCOPED_TRACE(text);
        const auto parsed = ToolArguments::parse(text);
        EXPECT_EQ(parsed, expected);
        const auto *back = ToolArguments::rawText(parsed);
        if (expected["_raw"] != nullptr) {
            ASSERT_NE(back, nullptr);
            EXPECT_EQ(*back, text);
        } else {
            EXPECT_EQ(back, nullptr);
        }
    }
}

} // namespace providerStateTests
} // namespace
} // namespace zorva::providers
