/*
 * Checks the values a generation request carries, from reasoning effort and sampling parameters to
 * routing preferences and the request that holds them. Coding tests compare the exact serialized
 * text, decode it again, and then break a good encoding to see a DecodingError. Equality and hash
 * tests copy one filled value and alter a single field per copy, so a field left out of the
 * comparison shows up as an unexpected match.
 */
#include "TestJSON.hpp"
#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/ReasoningEffort.hpp"
#include "ZorvaCore/Domain/RoutingPreferences.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorva::core {
namespace {
namespace generationRequestTests {

using testing::json;

// Works on its own copy of the object, so base stays whole for the next key. The base must hold an
// object, because the pointer from objectValue is followed unchecked.
JSONValue without(const JSONValue &base, const std::string &key) {
    auto object = *base.objectValue();
    object.erase(key);
    return JSONValue(std::move(object));
}

// Sets each of the nine fields away from its default, so that the equality test can reset one to
// nullopt and still get a different value.
GenerationParameters fullParameters() {
    GenerationParameters p;
    p.temperature = 0.7;
    p.topP = 0.9;
    p.maxOutputTokens = 4096;
    p.reasoning = ReasoningEffort::medium;
    p.seed = 42;
    p.stop = {"\n\n", "END"};
    p.contextLength = 32768;
    p.topK = 40;
    p.repetitionPenalty = 1.1;
    return p;
}

TEST(ReasoningEffort, StoredTextsAndTitles) {
    const std::pair<ReasoningEffort, const char *> cases[] = {
        {ReasoningEffort::off, "Off"},
        {ReasoningEffort::low, "Low"},
        {ReasoningEffort::medium, "Medium"},
        {ReasoningEffort::high, "High"},
    };
    const auto all = allCases<ReasoningEffort>();
    // This has to stop the test: the loop indexes cases by the size of all, so a longer list would
    // read past the array.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto [effort, name] = cases[i];
        EXPECT_EQ(all[i], effort);
        EXPECT_EQ(title(effort), name);
        EXPECT_EQ(fromRawValue<ReasoningEffort>(id(effort)), effort);
        // A title is not a stored text.
        EXPECT_EQ(fromRawValue<ReasoningEffort>(name), std::nullopt);
    }
    // The loop shows only that id and fromRawValue undo each other; this pins one text itself,
    // which would otherwise be free to change.
    EXPECT_EQ(id(ReasoningEffort::high), "high");
}

TEST(GenerationParameters, CodedFormRoundTrips) {
    const auto full = fullParameters();
    // The keys come out in alphabetical order, whatever the order of assignment. Inside the raw
    // string a line break is written as a backslash and an n, the escaped form JSON uses for it.
    EXPECT_EQ(encode(full).serialized(),
              R"({"contextLength":32768,"maxOutputTokens":4096,"reasoning":"medium",)"
              R"("repetitionPenalty":1.1,"seed":42,"stop":["\n\n","END"],"temperature":0.7,)"
              R"("topK":40,"topP":0.9})");
    EXPECT_EQ(decode<GenerationParameters>(encode(full)), full);

    // No bounds are applied anywhere.
    GenerationParameters wild;
    wild.temperature = 7;
    wild.seed = -3;
    wild.maxOutputTokens = -1;
    EXPECT_EQ(decode<GenerationParameters>(encode(wild)), wild);
}

TEST(GenerationParameters, DefaultIsOnlyAnEmptyStopList) {
    const auto standard = GenerationParameters::defaultValue();
    // Unset optional fields leave no key behind, while stop is written even when empty. Reading
    // accepts a missing key and an explicit null alike as unset.
    EXPECT_EQ(encode(standard).serialized(), R"({"stop":[]})");
    EXPECT_EQ(decode<GenerationParameters>(json(R"({"stop":[]})")), standard);
    EXPECT_EQ(decode<GenerationParameters>(json(R"({"stop":[],"temperature":null,"seed":null})")),
              standard);
    EXPECT_NE(fullParameters(), standard);
}

TEST(GenerationParameters, ReadFailures) {
    const auto full = encode(fullParameters());
    // "stop" is required even when everything else is there.
    EXPECT_THROW((void)decode<GenerationParameters>(without(full, "stop")), DecodingError);
    EXPECT_THROW((void)decode<GenerationParameters>(json("{}")), DecodingError);
    struct Case {
        const char *text;
        const char *path;
    };
    // One wrong value per row, with the path the error must report. In the list of "a" and 1 the
    // element at index 1 is a number, so the path is stop.1; High fails because it is a title and
    // the stored text is high.
    const Case cases[] = {
        {R"({"stop":[],"reasoning":"High"})", "reasoning"},
        {R"({"stop":[],"reasoning":"extreme"})", "reasoning"},
        {R"({"stop":[],"seed":1.5})", "seed"},
        {R"({"stop":[],"temperature":"0.7"})", "temperature"},
        {R"({"stop":"END"})", "stop"},
        {R"({"stop":["a",1]})", "stop.1"},
        {R"({"stop":null})", "stop"},
    };
    for (const auto &c : cases) {
        try {
            (void)decode<GenerationParameters>(json(c.text));
            ADD_FAILURE() << c.text;
        } catch (const DecodingError &error) {
            EXPECT_EQ(error.codingPath(), c.path) << c.text;
        }
    }
}

TEST(GenerationParameters, EqualityAndHashingCoverEveryField) {
    const auto base = fullParameters();
    // One copy per field: a new field needs a value in fullParameters and another copy here, or
    // its absence from equality goes unseen.
    std::vector<GenerationParameters> variants(9, base);
    variants[0].temperature = std::nullopt;
    variants[1].topP = 0.8;
    variants[2].maxOutputTokens = 1;
    variants[3].reasoning = ReasoningEffort::off;
    variants[4].seed = std::nullopt;
    variants[5].stop = {"END", "\n\n"};
    variants[6].contextLength = 1;
    variants[7].topK = std::nullopt;
    variants[8].repetitionPenalty = 1.0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << i;
        // Equality alone does not demand different hashes; this asks that each changed field reach
        // the hash as well.
        EXPECT_NE(std::hash<GenerationParameters>{}(variants[i]),
                  std::hash<GenerationParameters>{}(base))
            << i;
    }
}

TEST(RoutingPreferences, IsDefaultOnlyForTheNeutralValue) {
    EXPECT_TRUE(RoutingPreferences{}.isDefault());
    EXPECT_TRUE((RoutingPreferences{{}, true, false, {}}.isDefault()));
    // Each row leaves the neutral value in one field. The braces hold provider order,
    // allowFallbacks, denyDataCollection and fallback models.
    const RoutingPreferences notDefault[] = {
        {{}, false, false, {}},
        {{}, true, true, {}},
        {{"together"}, true, false, {}},
        {{}, true, false, {"vendor/backup"}},
    };
    for (const auto &routing : notDefault) {
        EXPECT_FALSE(routing.isDefault()) << encode(routing).serialized();
        EXPECT_NE(routing, RoutingPreferences{});
    }
}

TEST(RoutingPreferences, CodedFormNeedsAllFourKeys) {
    const RoutingPreferences routing{{"a", "b"}, false, true, {"m"}};
    EXPECT_EQ(encode(routing).serialized(),
              R"({"allowFallbacks":false,"denyDataCollection":true,"fallbackModels":["m"],)"
              R"("providerOrder":["a","b"]})");
    EXPECT_EQ(decode<RoutingPreferences>(encode(routing)), routing);
    EXPECT_EQ(
        encode(RoutingPreferences{}).serialized(),
        R"({"allowFallbacks":true,"denyDataCollection":false,"fallbackModels":[],"providerOrder":[]})");
    for (const char *key :
         {"providerOrder", "allowFallbacks", "denyDataCollection", "fallbackModels"}) {
        EXPECT_THROW((void)decode<RoutingPreferences>(without(encode(routing), key)), DecodingError)
            << key;
    }
}

TEST(GenerationRequest, EqualityAndHashingCoverEveryField) {
    const GenerationRequest base{ModelRef(ProviderKind::anthropic, "m"),
                                 "Be brief.",
                                 {PromptMessage::user("hi")},
                                 fullParameters(),
                                 {ToolDefinition{"t", "d", JSONValue::object({})}},
                                 RoutingPreferences{},
                                 "conversation-1"};
    std::vector<GenerationRequest> variants(7, base);
    variants[0].model = ModelRef(ProviderKind::anthropic, "n");
    variants[1].system = std::nullopt;
    variants[2].messages.push_back(PromptMessage::assistant("hello"));
    variants[3].parameters = GenerationParameters::defaultValue();
    variants[4].tools.clear();
    // No routing at all differs from the neutral RoutingPreferences in base.
    variants[5].routing = std::nullopt;
    variants[6].sessionKey = "conversation-2";
    std::unordered_set<GenerationRequest> set{base};
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << i;
        set.insert(variants[i]);
    }
    // Seven variants and base make eight entries, so the variants also differ among themselves.
    EXPECT_EQ(set.size(), variants.size() + 1);
    auto copy = base;
    // Editing the copy must leave base's messages alone, and base must still be found under the
    // hash it was inserted with.
    copy.messages[0].text = "changed";
    EXPECT_EQ(base.messages[0].text, "hi");
    EXPECT_EQ(set.count(base), 1U);
}

} // namespace generationRequestTests
} // namespace
} // namespace zorva::core
