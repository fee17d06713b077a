/*
 * Pins the stored JSON form of prompt messages, tool calls and tool definitions, and how their
 * values compare. The tests encode a well-filled sample, check the exact text, and decode it back.
 * Failure cases start from that valid JSON and alter one key, so a refusal can be traced to that
 * key. For messages, the coding path carried by the decoding error is checked too, which fixes
 * where a reader is told the fault lies.
 */
#include "TestJSON.hpp"
#include "ZorvaCore/Domain/ImageInput.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <gtest/gtest.h>

namespace zorva::core {
namespace {
namespace promptMessageTests {

using testing::json;

// The object with one key removed or replaced (nullptr removes it).
JSONValue edited(const JSONValue &base, const char *key, const char *value) {
    auto object = *base.objectValue();
    if (value) {
        object[key] = json(value);
    } else {
        object.erase(key);
    }
    return JSONValue(std::move(object));
}

// Fills the optional provider state too, so that a round trip which lost it would show.
ToolCall sampleCall() {
    return ToolCall{"call_1", "calculator", JSONValue::object({{"expression", "2+2"}}),
                    JSONValue::object({{"format", "vendor-v1"}, {"payload", "sig"}})};
}

// Gives every field a value other than its default, because a field left empty could be lost in
// coding or ignored in comparison unnoticed. It starts from the user factory, which accepts
// images, and then switches the role; the mix is meant for coverage, not as a realistic message.
// The image bytes include 0 and 255 to catch code that treats them as text.
PromptMessage richMessage() {
    PromptMessage message =
        PromptMessage::user("look", {ImageInput{{0x89, 'P', 'N', 'G', 0, 255}, "image/png"}});
    message.role = PromptMessage::Role::assistant;
    message.toolCalls = {sampleCall()};
    message.toolCallID = "c";
    message.toolName = "t";
    message.toolIsError = true;
    return message;
}

TEST(PromptMessage, FactoriesFillOnlyTheirFields) {
    const ImageInput image{{1, 2, 3}, "image/jpeg"};
    const auto user = PromptMessage::user("hi", {image});
    EXPECT_EQ(user.role, PromptMessage::Role::user);
    EXPECT_EQ(user.text, "hi");
    EXPECT_EQ(user.images, std::vector<ImageInput>{image});
    EXPECT_TRUE(user.toolCalls.empty());
    // An optional counts as set even when it holds an empty string, so this also rules out blank
    // tool IDs and names.
    EXPECT_FALSE(user.toolCallID || user.toolName || user.toolIsError);

    const auto assistant = PromptMessage::assistant("", {sampleCall()});
    EXPECT_EQ(assistant.role, PromptMessage::Role::assistant);
    EXPECT_EQ(assistant.toolCalls, std::vector<ToolCall>{sampleCall()});
    EXPECT_TRUE(assistant.images.empty());
    EXPECT_FALSE(assistant.toolCallID || assistant.toolName || assistant.toolIsError);

    const auto failed = PromptMessage::tool("Error: division by zero", "call_1", "calculator",
                                            PromptMessage::ToolOutcome::error);
    EXPECT_EQ(failed.role, PromptMessage::Role::tool);
    EXPECT_EQ(failed.text, "Error: division by zero");
    EXPECT_EQ(failed.toolCallID, "call_1");
    EXPECT_EQ(failed.toolName, "calculator");
    EXPECT_TRUE(failed.toolIsError);
    EXPECT_TRUE(failed.images.empty() && failed.toolCalls.empty());
    // Leaving out the outcome means success.
    EXPECT_FALSE(PromptMessage::tool("4", "call_1", "calculator").toolIsError);
}

TEST(PromptMessage, RoleStoredTexts) {
    EXPECT_EQ(rawValue(PromptMessage::Role::assistant), "assistant");
    EXPECT_EQ(fromRawValue<PromptMessage::Role>("tool"), PromptMessage::Role::tool);
    // Stored role names are case-sensitive.
    EXPECT_EQ(fromRawValue<PromptMessage::Role>("User"), std::nullopt);
    EXPECT_EQ(fromRawValue<PromptMessage::Role>("system"), std::nullopt);
}

TEST(PromptMessage, CodedFormRoundTrips) {
    const auto message = richMessage();
    const auto written = encode(message);
    // Six bytes make exactly eight base64 characters, so no padding appears.
    EXPECT_EQ(written["images"]->serialized(), R"([{"data":"iVBORwD/","mimeType":"image/png"}])");
    EXPECT_EQ(decode<PromptMessage>(written), message);

    const auto plain = PromptMessage::user("hi");
    // An absent tool ID or name is left out entirely, while empty lists and a false flag are still
    // written; the reader requires those keys.
    EXPECT_EQ(encode(plain).serialized(),
              R"({"images":[],"role":"user","text":"hi","toolCalls":[],"toolIsError":false})");
    EXPECT_EQ(decode<PromptMessage>(encode(plain)), plain);
    // Without the tool fields, or with them null, they read as absent.
    const auto read =
        decode<PromptMessage>(edited(edited(written, "toolCallID", nullptr), "toolName", "null"));
    EXPECT_EQ(read.toolCallID, std::nullopt);
    EXPECT_EQ(read.toolName, std::nullopt);
}

TEST(PromptMessage, ReadFailures) {
    const auto base = encode(richMessage());
    struct Case {
        const char *key;
        const char *value;
        const char *path;
    };
    // A missing key is reported at the object that lacks it, so the path is empty at the top level
    // and "images.0" when the first image has no mimeType. A bad value is reported at its own
    // place, as in "images.0.data". Base64 is read strictly: "iVBORw" has six characters and lacks
    // its "==" padding. The number 0 is not accepted as false.
    const Case cases[] = {
        {"images", nullptr, ""},
        {"toolCalls", nullptr, ""},
        {"role", nullptr, ""},
        {"text", nullptr, ""},
        {"toolIsError", nullptr, ""},
        {"role", R"("system")", "role"},
        {"role", R"("User")", "role"},
        {"toolIsError", "0", "toolIsError"},
        {"images", R"([{"data":"not base64!","mimeType":"image/png"}])", "images.0.data"},
        {"images", R"([{"data":"iVBORw","mimeType":"image/png"}])", "images.0.data"},
        {"images", R"([{"data":"iVBORwD/"}])", "images.0"},
        {"toolCalls", R"([{"id":"c","name":"n"}])", "toolCalls.0"},
    };
    for (const auto &c : cases) {
        try {
            (void)decode<PromptMessage>(edited(base, c.key, c.value));
            // Reached only if decoding accepted the altered object, which is itself the failure.
            ADD_FAILURE() << c.key << " " << (c.value ? c.value : "(removed)");
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.codingPath(), c.path) << c.key;
        }
    }
}

TEST(PromptMessage, EqualityAndHashingCoverEveryField) {
    const auto base = richMessage();
    // One variant for each of the seven fields, each differing from the base in that field alone.
    // A new field needs another entry and a larger count.
    std::vector<PromptMessage> variants(7, base);
    variants[0].role = PromptMessage::Role::tool;
    variants[1].text = "other";
    // Changes only the bytes inside the image, so comparing or hashing just the number of images
    // would not pass.
    variants[2].images[0].data.push_back(0);
    variants[3].toolCalls[0].arguments = JSONValue::object({});
    variants[4].toolCallID = std::nullopt;
    variants[5].toolName = "u";
    variants[6].toolIsError = false;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << i;
        // Hashes of unequal values may legally collide, so this relies on the chosen samples not
        // doing so. Its use is to show that each field feeds the hash.
        EXPECT_NE(std::hash<PromptMessage>{}(variants[i]), std::hash<PromptMessage>{}(base)) << i;
    }
    auto copy = base;
    EXPECT_EQ(copy, base);
    EXPECT_EQ(std::hash<PromptMessage>{}(copy), std::hash<PromptMessage>{}(base));
}

TEST(ToolCall, CodedForm) {
    const auto call = sampleCall();
    EXPECT_EQ(encode(call).serialized(),
              R"({"arguments":{"expression":"2+2"},"id":"call_1","name":"calculator",)"
              R"("providerState":{"format":"vendor-v1","payload":"sig"}})");
    EXPECT_EQ(decode<ToolCall>(encode(call)), call);

    // A state that is present but JSON null is written as null and reads back absent.
    const ToolCall nullState{"c", "n", JSONValue::object({}), JSONValue(nullptr)};
    const auto written = encode(nullState);
    EXPECT_EQ(written.serialized(), R"({"arguments":{},"id":"c","name":"n","providerState":null})");
    EXPECT_EQ(decode<ToolCall>(written).providerState, std::nullopt);
    // Null state is the one case that does not survive a round trip: an optional holding a JSON
    // null differs from an empty optional.
    EXPECT_NE(decode<ToolCall>(written), nullState);

    const auto noState = decode<ToolCall>(json(R"({"id":"c","name":"n","arguments":[1]})"));
    EXPECT_EQ(noState.providerState, std::nullopt);
    EXPECT_EQ(noState.arguments, JSONValue::array({1}));
    // Any JSON value is an argument, null included.
    EXPECT_EQ(decode<ToolCall>(json(R"({"id":"c","name":"n","arguments":null})")).arguments,
              JSONValue(nullptr));

    // Leaves out each required field in turn, then gives the id as a number, which is refused
    // instead of being turned into text.
    for (const char *bad :
         {R"({"id":"c","name":"n"})", R"({"name":"n","arguments":{}})",
          R"({"id":"c","arguments":{}})", R"({"id":1,"name":"n","arguments":{}})"}) {
        EXPECT_THROW((void)decode<ToolCall>(json(bad)), DecodingError) << bad;
    }
}

TEST(ToolDefinition, CodedFormAndEquality) {
    const ToolDefinition tool{"search", "Searches the documents.",
                              json(R"({"type":"object","properties":{"q":{"type":"string"}}})")};
    // The schema was given with "type" before "properties" but is written the other way round,
    // since keys come out in alphabetical order and not in the order supplied.
    EXPECT_EQ(
        encode(tool).serialized(),
        R"({"name":"search","parameters":{"properties":{"q":{"type":"string"}},"type":"object"},)"
        R"("summary":"Searches the documents."})");
    EXPECT_EQ(decode<ToolDefinition>(encode(tool)), tool);
    // All three fields are required; none falls back to a default when its key is missing.
    for (const char *key : {"name", "summary", "parameters"}) {
        EXPECT_THROW((void)decode<ToolDefinition>(edited(encode(tool), key, nullptr)),
                     DecodingError)
            << key;
    }
    auto other = tool;
    other.parameters = JSONValue::object({});
    EXPECT_NE(other, tool);
    other = tool;
    other.summary = "Finds.";
    EXPECT_NE(other, tool);
}

} // namespace promptMessageTests
} // namespace
} // namespace zorva::core
