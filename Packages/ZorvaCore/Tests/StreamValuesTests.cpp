/*
 * Pins down the stored and displayed texts of StopReason and the JSON form of MessageStart. Both
 * go through encode and decode, so a change here would make values written earlier unreadable or
 * give them another meaning.
 */
#include "ZorvaCore/Domain/MessageStart.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"

#include "TestJSON.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zorva::core {
namespace {
namespace streamValuesTests {

using testing::json;

TEST(StopReason, StoredTextsAndLabels) {
    struct Case {
        StopReason reason;
        const char *stored;
        const char *label;
    };
    const Case cases[] = {
        {StopReason::endOfTurn, "endOfTurn", "Complete"},
        {StopReason::maxTokens, "maxTokens", "Reached the output limit"},
        {StopReason::toolCalls, "toolCalls", "Called tools"},
        {StopReason::stopSequence, "stopSequence", "Stop sequence"},
        {StopReason::contentFilter, "contentFilter", "Stopped by the provider's filter"},
        {StopReason::cancelled, "cancelled", "Stopped"},
        {StopReason::error, "error", "Failed"},
        {StopReason::unknown, "unknown", "Ended"},
    };
    const auto all = allCases<StopReason>();
    // The loop uses positions in all to index cases, so unequal sizes must end the test before it
    // reads past the table. A new stop reason therefore needs a row here, in the order allCases
    // gives.
    ASSERT_EQ(all.size(), std::size(cases));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const auto &c = cases[i];
        EXPECT_EQ(all[i], c.reason);
        EXPECT_EQ(rawValue(c.reason), c.stored);
        EXPECT_EQ(fromRawValue<StopReason>(c.stored), c.reason);
        EXPECT_EQ(label(c.reason), c.label);
        EXPECT_EQ(encode(c.reason), JSONValue(c.stored));
        EXPECT_EQ(decode<StopReason>(JSONValue(c.stored)), c.reason);
    }
    // Other letter case and providers' own words name no case; they are not read as unknown.
    for (const char *text : {"EndOfTurn", "endofturn", "stop", "length", "end_turn", ""}) {
        EXPECT_EQ(fromRawValue<StopReason>(text), std::nullopt) << text;
    }
    try {
        (void)decode<std::vector<StopReason>>(json(R"(["endOfTurn","length"])"));
        // Reached only when decode did not throw, which would otherwise let the test pass
        // unnoticed.
        ADD_FAILURE() << "read an unknown stop reason";
    } catch (const DecodingError &error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::dataCorrupted);
        // The path is the zero-based index of the bad element: "length" is second in the array,
        // hence 1.
        EXPECT_EQ(error.codingPath(), "1");
    }
}

TEST(MessageStart, CodedForm) {
    const MessageStart full{"resp_1", "gpt-4o-2024-08-06", "Fireworks"};
    // Keys come out in alphabetical order, not in the order of the constructor's arguments.
    EXPECT_EQ(
        encode(full).serialized(),
        R"({"reportedModel":"gpt-4o-2024-08-06","responseID":"resp_1","servedBy":"Fireworks"})");
    EXPECT_EQ(decode<MessageStart>(encode(full)), full);

    // Absent fields are left out, not written as null; reading takes both forms as absent.
    EXPECT_EQ(encode(MessageStart{}).serialized(), "{}");
    EXPECT_EQ(decode<MessageStart>(json("{}")), MessageStart{});
    EXPECT_EQ(decode<MessageStart>(json(R"({"responseID":null,"servedBy":"x"})")),
              (MessageStart{std::nullopt, std::nullopt, "x"}));
    // A null field is fine, but a field of the wrong type or a null in place of the whole object
    // is an error.
    for (const char *bad : {R"({"responseID":1})", R"({"servedBy":["x"]})", "null"}) {
        EXPECT_THROW((void)decode<MessageStart>(json(bad)), DecodingError) << bad;
    }
    EXPECT_NE(MessageStart{.responseID = "a"}, MessageStart{});
    // The same text in two different fields must not compare equal.
    EXPECT_NE(MessageStart{.reportedModel = "a"}, MessageStart{.servedBy = "a"});
}

} // namespace streamValuesTests
} // namespace
} // namespace zorva::core
