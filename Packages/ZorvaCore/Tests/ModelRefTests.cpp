/*
 * Pins the strings that identify providers, capabilities and model references once they are
 * stored. The enum tests walk allCases and compare counts and order, so adding, removing or moving
 * a case has to be reflected here. A reference has two written forms, both covered: a
 * bar-separated string of provider, endpoint and model, and a JSON object. The remaining tests fix
 * which references count as the same model, including when they are used as keys in a hash set.
 */
#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <unordered_set>

namespace zorva::core {
namespace {
namespace modelRefTests {

TEST(ProviderKind, StoredStringsNamesAndGroups) {
    const auto kinds = allCases<ProviderKind>();
    // Fatal on purpose: the first and last elements are read next, and the prefix comparison
    // further down needs at least ten entries.
    ASSERT_EQ(kinds.size(), 13U);
    EXPECT_EQ(kinds.front(), ProviderKind::openAI);
    EXPECT_EQ(kinds.back(), ProviderKind::appleFoundation);
    for (const auto kind : kinds) {
        EXPECT_EQ(fromRawValue<ProviderKind>(id(kind)), kind);
        // A custom endpoint is not local, even though it is also left out of cloudKeyed.
        EXPECT_EQ(isLocal(kind),
                  kind == ProviderKind::mlx || kind == ProviderKind::appleFoundation);
    }
    EXPECT_EQ(id(ProviderKind::deepSeek), "deepSeek");
    EXPECT_EQ(displayName(ProviderKind::moonshot), "Kimi (Moonshot AI)");
    EXPECT_EQ(displayName(ProviderKind::custom), "Custom endpoint");
    EXPECT_EQ(displayName(ProviderKind::mlx), "On-device (MLX)");
    EXPECT_EQ(displayName(ProviderKind::google), "Google Gemini");
    // Matching is exact, including letter case, so neither "OpenAI" nor "openai" finds the stored
    // string "openAI".
    for (const char *text : {"OpenAI", "openai", "", "bedrock"}) {
        EXPECT_EQ(fromRawValue<ProviderKind>(text), std::nullopt) << text;
    }

    ASSERT_EQ(cloudKeyed.size(), 10U);
    // The ten keyed providers must be the first ten of the thirteen cases, in the same order. A
    // provider inserted among them in only one of the two lists breaks this.
    EXPECT_TRUE(std::equal(cloudKeyed.begin(), cloudKeyed.end(), kinds.begin()));
    for (const auto kind :
         {ProviderKind::custom, ProviderKind::mlx, ProviderKind::appleFoundation}) {
        EXPECT_EQ(std::count(cloudKeyed.begin(), cloudKeyed.end(), kind), 0);
    }
}

TEST(ProviderKind, CodedFormIsTheStoredString) {
    EXPECT_EQ(encode(ProviderKind::openRouter), JSONValue("openRouter"));
    EXPECT_EQ(decode<ProviderKind>(JSONValue("xAI")), ProviderKind::xAI);
    // A string that names no provider is reported as corrupted data, and "XAI" is such a string
    // because only "xAI" is stored.
    try {
        (void)decode<ProviderKind>(JSONValue("XAI"));
        ADD_FAILURE() << "read an unknown provider";
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
    }
    EXPECT_THROW((void)decode<ProviderKind>(JSONValue(3)), DecodingError);
}

TEST(Capability, LabelsSymbolsAndStoredStrings) {
    struct Case {
        Capability capability;
        const char *stored;
        const char *label;
        const char *symbol;
    };
    // Rows must stand in the order of the enum, because the loop pairs them with allCases by
    // index. The size check before the loop keeps that index within both lists.
    const Case cases[] = {
        {Capability::text, "text", "Text", "text.alignleft"},
        {Capability::vision, "vision", "Vision", "eye"},
        {Capability::tools, "tools", "Tools", "wrench.and.screwdriver"},
        {Capability::reasoning, "reasoning", "Reasoning", "brain"},
        {Capability::structuredOutput, "structuredOutput", "Structured", "curlybraces"},
        {Capability::promptCaching, "promptCaching", "Caching", "bolt.horizontal"},
        {Capability::audioInput, "audioInput", "Audio", "waveform"},
        {Capability::documents, "documents", "Files", "doc"},
    };
    const auto all = allCases<Capability>();
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(all[i], c.capability);
        EXPECT_EQ(rawValue(c.capability), c.stored);
        EXPECT_EQ(fromRawValue<Capability>(c.stored), c.capability);
        EXPECT_EQ(label(c.capability), c.label);
        EXPECT_EQ(symbol(c.capability), c.symbol);
    }
    EXPECT_EQ(fromRawValue<Capability>("Vision"), std::nullopt);
    // "Files" is the label of the documents capability. Neither it nor its lower-case form is a
    // stored string, so labels can change without touching stored data.
    EXPECT_THROW((void)decode<Capability>(JSONValue("files")), DecodingError);
}

TEST(ModelRef, StringFormRoundTrips) {
    struct Case {
        ModelRef ref;
        const char *text;
    };
    // Without an endpoint the middle part is empty but both bars stay, as in "anthropic||m".
    // Reading therefore finds the model after the second bar in either case.
    const Case cases[] = {
        {ModelRef(ProviderKind::anthropic, "m"), "anthropic||m"},
        {ModelRef(ProviderKind::openAI, "gpt-4o"), "openAI||gpt-4o"},
        {ModelRef(ProviderKind::custom, "m", "e"), "custom|e|m"},
        // Everything after the second bar is the model identifier.
        {ModelRef(ProviderKind::openRouter, "a|b|c"), "openRouter||a|b|c"},
        {ModelRef(ProviderKind::custom, "qwen|fast", "lab"), "custom|lab|qwen|fast"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.ref.id(), c.text);
        EXPECT_EQ(ModelRef::fromID(c.text), c.ref) << c.text;
    }
}

TEST(ModelRef, StringFormEdges) {
    // An endpoint that holds a bar does not survive: the rest moves into the model identifier.
    const ModelRef barred(ProviderKind::custom, "m", "e|x");
    // Only the first two bars separate parts. "custom|e|x|m" is read as kind "custom", endpoint
    // "e" and model "x|m", so the result is a different reference from the one written.
    EXPECT_EQ(barred.id(), "custom|e|x|m");
    EXPECT_EQ(ModelRef::fromID(barred.id()), ModelRef(ProviderKind::custom, "x|m", "e"));

    // An empty endpoint and an absent one write alike but are different references.
    const ModelRef empty(ProviderKind::custom, "m", "");
    const ModelRef absent(ProviderKind::custom, "m");
    EXPECT_EQ(empty.id(), absent.id());
    EXPECT_NE(empty, absent);
    // Reading an empty middle part gives an absent endpoint, so an empty endpoint does not survive
    // the string form.
    EXPECT_EQ(ModelRef::fromID(empty.id()), absent);

    // The endpoint part is not checked against the kind.
    EXPECT_EQ(ModelRef::fromID("openAI|e|m"), ModelRef(ProviderKind::openAI, "m", "e"));

    // Both bars, a known kind in exact letter case and a non-empty model are required. "openAI|m"
    // has one bar, "openAI||" has no model, and "||m" has no kind.
    for (const char *bad :
         {"openAI|m", "openAI||", "OpenAI||m", "bedrock||m", "", "||m", "openAI"}) {
        EXPECT_EQ(ModelRef::fromID(bad), std::nullopt) << bad;
    }
}

TEST(ModelRef, EqualityAndHashingCoverEveryField) {
    const ModelRef base(ProviderKind::custom, "m", "e");
    // Each variant differs from the base in one field: the kind, the model, the endpoint text, and
    // last the presence of an endpoint.
    const ModelRef variants[] = {
        ModelRef(ProviderKind::openAI, "m", "e"),
        ModelRef(ProviderKind::custom, "n", "e"),
        ModelRef(ProviderKind::custom, "m", "f"),
        ModelRef(ProviderKind::custom, "m"),
    };
    for (const auto &other : variants) {
        EXPECT_NE(base, other) << other.id();
    }
    // Canonically equivalent identifiers are the same model.
    const ModelRef composed(ProviderKind::mlx, "caf\xC3\xA9");
    const ModelRef decomposed(ProviderKind::mlx, "cafe\xCC\x81");
    EXPECT_EQ(composed, decomposed);
    EXPECT_EQ(std::hash<ModelRef>{}(composed), std::hash<ModelRef>{}(decomposed));

    std::unordered_set<ModelRef> set{base, ModelRef(ProviderKind::custom, "m", "e"), composed,
                                     decomposed};
    // Four references go in and two remain: the repeated base collapses into one entry, and so do
    // the two spellings of the accented name. This needs equality and hash to agree.
    EXPECT_EQ(set.size(), 2U);
}

TEST(ModelRef, CodedForm) {
    EXPECT_EQ(encode(ModelRef(ProviderKind::custom, "m", "e")).serialized(),
              R"({"endpointID":"e","modelID":"m","provider":"custom"})");
    EXPECT_EQ(encode(ModelRef(ProviderKind::openAI, "m")).serialized(),
              R"({"modelID":"m","provider":"openAI"})");
    // A null endpoint reads as absent, although writing leaves the key out altogether.
    EXPECT_EQ(decode<ModelRef>(
                  *JSONValue::parse(R"({"provider":"openAI","modelID":"m","endpointID":null})")),
              ModelRef(ProviderKind::openAI, "m"));
    // The last row is a valid string form of a reference, but the JSON form must be an object and
    // does not accept it.
    for (const char *bad : {R"({"modelID":"m"})", R"({"provider":"openAI"})",
                            R"({"provider":"Anthropic","modelID":"m"})",
                            R"({"provider":"openAI","modelID":1})", R"("openAI||m")"}) {
        EXPECT_THROW((void)decode<ModelRef>(*JSONValue::parse(bad)), DecodingError) << bad;
    }
}

} // namespace modelRefTests
} // namespace
} // namespace zorva::core
