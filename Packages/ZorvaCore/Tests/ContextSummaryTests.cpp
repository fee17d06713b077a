/*
 * Exercises a summary that stands in for the first messages of a chat: construction, the match
 * against a list of message identifiers, the JSON form and equality. Most tests start from
 * summaryCovering, which varies the covered count and the last covered identifier and takes the
 * date and model from the shared constants. Construction and decoding are held to different rules:
 * the first raises negative counts to zero, the second keeps them.
 */
#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::core {
namespace {
namespace contextSummaryTests {

const ModelRef writer(ProviderKind::anthropic, "claude-haiku");
const Date madeAt = dates::fromSecondsSinceReferenceDate(750000000);

// Text, date, model and generation are fixed, so two calls with the same arguments give equal
// summaries; the equality test relies on that.
ContextSummary summaryCovering(std::int64_t count, std::string throughID) {
    return ContextSummary("The user wants a short answer.", count, std::move(throughID), madeAt,
                          writer, 0);
}

TEST(ContextSummary, ConstructionRaisesNegativeCounts) {
    const ContextSummary summary("s", -3, "m1", madeAt, writer, -1);
    EXPECT_EQ(summary.coveredCount, 0);
    EXPECT_EQ(summary.generation, 0);
    const ContextSummary kept("s", 4, "m4", madeAt, writer, 2);
    EXPECT_EQ(kept.coveredCount, 4);
    EXPECT_EQ(kept.generation, 2);
}

TEST(ContextSummary, DescribesWhenTheCoveredMessageIsInPlace) {
    const std::vector<std::string> ids{"m1", "m2", "m3"};
    struct Case {
        const char *name;
        ContextSummary summary;
        bool describes;
    };
    // The count points at the last covered message, so count n is compared with the identifier at
    // index n - 1. For count 2 that is ids[1], "m2", which differs from "m3"; count 4 runs past
    // the three entries, and count 0 has no last message.
    const Case cases[] = {
        {"first message", summaryCovering(1, "m1"), true},
        {"all messages", summaryCovering(3, "m3"), true},
        {"other identifier in place", summaryCovering(2, "m3"), false},
        {"covers more than the list", summaryCovering(4, "m3"), false},
        {"covers nothing", summaryCovering(0, ""), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.summary.describes(ids), c.describes) << c.name;
    }
    EXPECT_FALSE(summaryCovering(1, "m1").describes({}));
}

TEST(ContextSummary, CodedForm) {
    const ContextSummary summary("Decided: use SQLite.", 12, "msg-12", madeAt, writer, 3);
    EXPECT_EQ(encode(summary).serialized(),
              R"({"coveredCount":12,"coveredThroughID":"msg-12","createdAt":750000000,)"
              R"("generation":3,"model":{"modelID":"claude-haiku","provider":"anthropic"},)"
              R"("text":"Decided: use SQLite."})");
    // Both directions need the same options, as the date's written form depends on them. madeAt
    // falls on a whole second, so the ISO 8601 form loses nothing.
    for (const auto encoding : {DateEncoding::secondsSinceReferenceDate, DateEncoding::iso8601,
                                DateEncoding::millisecondsSince1970}) {
        const CodingOptions options{encoding};
        EXPECT_EQ(decode<ContextSummary>(encode(summary, options), options), summary);
    }

    // Stored values are taken as they are.
    auto stored = encode(summary);
    stored.set("coveredCount", -2);
    stored.set("generation", -1);
    // Decoding does not repeat the constructor's raising to zero, so -2 and -1 come back
    // unchanged.
    const auto read = decode<ContextSummary>(stored);
    EXPECT_EQ(read.coveredCount, -2);
    EXPECT_EQ(read.generation, -1);

    for (const char *key :
         {"text", "coveredCount", "coveredThroughID", "createdAt", "model", "generation"}) {
        auto object = *encode(summary).objectValue();
        object.erase(key);
        EXPECT_THROW((void)decode<ContextSummary>(JSONValue(object)), DecodingError) << key;
        // A boolean is the wrong type for all six fields. The erase above matters here, because
        // emplace leaves an existing key untouched.
        object.emplace(key, JSONValue(true));
        EXPECT_THROW((void)decode<ContextSummary>(JSONValue(object)), DecodingError) << key;
    }
}

TEST(ContextSummary, EqualityTakesEveryField) {
    const auto base = summaryCovering(2, "m2");
    EXPECT_EQ(base, summaryCovering(2, "m2"));
    EXPECT_EQ(std::hash<ContextSummary>{}(base),
              std::hash<ContextSummary>{}(summaryCovering(2, "m2")));
    auto other = base;
    other.generation = 1;
    EXPECT_NE(base, other);
    other = base;
    // The model identifier stays the same, so the provider alone has to make the two unequal.
    other.model = ModelRef(ProviderKind::openAI, "claude-haiku");
    EXPECT_NE(base, other);
    other = base;
    other.createdAt = dates::adding(madeAt, 1);
    EXPECT_NE(base, other);
}

} // namespace contextSummaryTests
} // namespace
} // namespace zorva::core
