/*
 * Pins the fixed vocabulary of routing and the stored form of a routing decision. The first two
 * tests walk every routing mode and task kind against a table, checking the stored name, its way
 * back to the enum and the text shown to users. The others build one sample record, encode it to
 * JSON and decode it again, then damage single keys to show which of them decoding insists on. The
 * stored names link the two halves, since a record writes its enums by those names and fails to
 * decode when one is unknown.
 */
#include "ZorvaCore/Router/ExecutionLocation.hpp"
#include "ZorvaCore/Router/RouteRecord.hpp"
#include "ZorvaCore/Router/RoutingMode.hpp"
#include "ZorvaCore/Router/TaskKind.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorva::core {
namespace {
namespace routeRecordTests {

TEST(RoutingVocabulary, ModesHaveTheirNamesTitlesAndSummaries) {
    struct Case {
        RoutingMode mode;
        std::string_view stored;
        std::string_view title;
        std::string summary;
    };
    // Rows are matched to allCases by index, so they must stay in the order in which it lists the
    // modes. A new mode needs a row at the same position.
    const Case cases[] = {
        {RoutingMode::manual, "manual", "Manual", "Always uses the model you chose."},
        {RoutingMode::localOnly, "localOnly", "On-device only",
         "Uses models on this computer only. Nothing is sent to a cloud model, ever."},
        {RoutingMode::cloudPreferred, "cloudPreferred", "Cloud preferred",
         "Uses your cloud models, favourites first. Uses this computer only when no cloud model "
         "is available."},
        {RoutingMode::balanced, "balanced", "Balanced",
         "Short everyday requests stay on this computer; long, coding or reasoning requests go "
         "to a cloud model."},
        {RoutingMode::costOptimized, "costOptimized", "Lowest cost",
         "Picks the cheapest model that can do the task. On-device models cost nothing."},
        {RoutingMode::performanceOptimized, "performanceOptimized", "Fastest",
         "Picks the fastest suitable model, from speeds measured on this computer."},
    };
    const auto all = allCases<RoutingMode>();
    // The sizes must agree before the loop, because it indexes cases with positions taken from
    // all.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const Case &c = cases[i];
        EXPECT_EQ(all[i], c.mode);
        EXPECT_EQ(rawValue(c.mode), c.stored);
        EXPECT_EQ(id(c.mode), c.stored);
        EXPECT_EQ(fromRawValue<RoutingMode>(c.stored), c.mode);
        EXPECT_EQ(title(c.mode), c.title);
        EXPECT_EQ(summary(c.mode), c.summary);
        // Only localOnly forbids the cloud; even manual and balanced allow it.
        EXPECT_EQ(allowsCloud(c.mode), c.mode != RoutingMode::localOnly);
    }
    // Stored names are case-sensitive, and "Balanced" is the title of the mode whose stored name
    // is "balanced".
    EXPECT_EQ(fromRawValue<RoutingMode>("Balanced"), std::nullopt);
}

TEST(RoutingVocabulary, TaskKindsAndLocations) {
    struct Case {
        TaskKind kind;
        std::string_view stored;
        std::string_view title;
        bool demanding;
    };
    // These rows also follow the order of allCases. Coding, reasoning and agent work are the
    // demanding kinds.
    const Case cases[] = {
        {TaskKind::chat, "chat", "Conversation", false},
        {TaskKind::coding, "coding", "Code", true},
        {TaskKind::reasoning, "reasoning", "Reasoning", true},
        {TaskKind::summarization, "summarization", "Summary", false},
        {TaskKind::extraction, "extraction", "Structured extraction", false},
        {TaskKind::vision, "vision", "Image", false},
        {TaskKind::agent, "agent", "Agent work", true},
    };
    const auto all = allCases<TaskKind>();
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(all[i], cases[i].kind);
        EXPECT_EQ(rawValue(cases[i].kind), cases[i].stored);
        EXPECT_EQ(fromRawValue<TaskKind>(cases[i].stored), cases[i].kind);
        EXPECT_EQ(title(cases[i].kind), cases[i].title);
        EXPECT_EQ(isDemanding(cases[i].kind), cases[i].demanding);
    }
    // A near miss is rejected rather than matched loosely: the stored name is "coding".
    EXPECT_EQ(fromRawValue<TaskKind>("code"), std::nullopt);

    EXPECT_EQ(title(ExecutionLocation::onDevice), "On this computer");
    EXPECT_EQ(title(ExecutionLocation::cloud), "Cloud");
    EXPECT_EQ(title(ExecutionLocation::ownServer), "Your server");
    // The custom provider is tested before isLocal, so it maps to the user's own server whatever
    // isLocal answers for it.
    for (const auto provider : allCases<ProviderKind>()) {
        const auto expected = provider == ProviderKind::custom ? ExecutionLocation::ownServer
                              : isLocal(provider)              ? ExecutionLocation::onDevice
                                                               : ExecutionLocation::cloud;
        EXPECT_EQ(executionLocation(provider), expected) << rawValue(provider);
    }
    // The loop takes its expectation from isLocal, so a wrong answer there could go unnoticed.
    // These two lines name the result outright.
    EXPECT_EQ(executionLocation(ProviderKind::appleFoundation), ExecutionLocation::onDevice);
    EXPECT_EQ(executionLocation(ProviderKind::openRouter), ExecutionLocation::cloud);
}

// The baseline for the tests below: no cost and no fallbacks, with a date whose half second is
// exact in binary, so it survives encoding without rounding.
RouteRecord sampleRecord() {
    return RouteRecord{
        .mode = RoutingMode::balanced,
        .task = TaskKind::coding,
        .selected = ModelRef(ProviderKind::custom, "llama", std::string("e1")),
        .selectedName = "Llama",
        .location = ExecutionLocation::ownServer,
        .reasons = {"Balanced mode: a code request goes to a cloud model."},
        .estimatedCostUSD = std::nullopt,
        .fallbackHistory = {},
        .decidedAt = dates::fromSecondsSinceReferenceDate(750000000.5),
    };
}

TEST(RouteRecord, CodedFormAsTheStoreWritesIt) {
    const RouteRecord record = sampleRecord();
    // The text is compared byte for byte, which fixes the alphabetical key order, the date as a
    // plain number and the difference between two kinds of nothing: an absent cost leaves its key
    // out, while an empty history is written as [].
    EXPECT_EQ(encode(record).serialized(),
              R"({"decidedAt":750000000.5,"fallbackHistory":[],"location":"ownServer",)"
              R"("mode":"balanced","reasons":["Balanced mode: a code request goes to a cloud )"
              R"(model."],"selected":{"endpointID":"e1","modelID":"llama","provider":"custom"},)"
              R"("selectedName":"Llama","task":"coding"})");
    EXPECT_EQ(decode<RouteRecord>(encode(record)), record);

    RouteRecord failedOver = record;
    failedOver.estimatedCostUSD = 0.0;
    failedOver.fallbackHistory = {{"GPT", "Rate limited"}, {"Claude", "No API key"}};
    // The same options must go to both encode and decode, since the date is written differently
    // under each encoding.
    for (const auto encoding : {DateEncoding::secondsSinceReferenceDate, DateEncoding::iso8601}) {
        const CodingOptions options{encoding};
        RouteRecord whole = failedOver;
        // A whole second keeps the round trip independent of how a textual date treats fractions.
        whole.decidedAt = dates::fromSecondsSinceReferenceDate(750000000);
        EXPECT_EQ(decode<RouteRecord>(encode(whole, options), options), whole);
    }
    // A cost of zero is a known cost and has to be written, unlike an absent one.
    EXPECT_NE(encode(failedOver).serialized().find(R"("estimatedCostUSD":0)"), std::string::npos);

    // The record goes in twice and collapses to one entry, so three insertions leave two. This
    // needs equality and hash to agree.
    std::unordered_set<RouteRecord> set{record, failedOver, record};
    EXPECT_EQ(set.size(), 2u);
}

TEST(RouteRecord, ReadingFailsOnMissingKeysAndUnknownNames) {
    const JSONValue good = encode(sampleRecord());
    // Builds a variant of the good record with one key changed. An empty optional removes the key,
    // whereas a JSONValue() argument keeps the key with a null value. The edit is made on a copy,
    // so good stays intact for the next case.
    const auto with = [&](const std::string &key, std::optional<JSONValue> value) {
        JSONValue::Object object = *good.objectValue();
        if (value) {
            object[key] = *value;
        } else {
            object.erase(key);
        }
        return JSONValue(std::move(object));
    };
    struct Case {
        const char *label;
        JSONValue json;
    };
    // Each row breaks a single key of an otherwise valid record, so a throw can be traced to that
    // key. An empty history is accepted, but a missing one is not.
    const Case cases[] = {
        {"no mode", with("mode", std::nullopt)},
        {"unknown mode", with("mode", JSONValue(std::string("fast")))},
        {"unknown task", with("task", JSONValue(std::string("code")))},
        {"unknown location", with("location", JSONValue(std::string("device")))},
        {"no selected", with("selected", std::nullopt)},
        {"no name", with("selectedName", std::nullopt)},
        {"no reasons", with("reasons", std::nullopt)},
        {"no history", with("fallbackHistory", std::nullopt)},
        {"history entry without reason",
         with("fallbackHistory", *JSONValue::parse(R"([{"model":"GPT"}])"))},
        {"no date", with("decidedAt", std::nullopt)},
    };
    for (const auto &c : cases) {
        EXPECT_THROW((void)decode<RouteRecord>(c.json), DecodingError) << c.label;
    }
    // The cost is optional: missing or null reads as absent.
    EXPECT_EQ(decode<RouteRecord>(with("estimatedCostUSD", JSONValue())).estimatedCostUSD,
              std::nullopt);
}

} // namespace routeRecordTests
} // namespace
} // namespace zorva::core
