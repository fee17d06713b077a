/*
 * Checks that the saved state of an agent run survives encoding and decoding, and that the decoder
 * tells damaged text from text of a newer version. One sample checkpoint feeds all the tests; most
 * encode it, change single members of the resulting document and decode it again. The two failures
 * must stay distinct: damage raises DecodingError, while a newer version raises ZorvaError with a
 * message for the user.
 */
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorva::agents {
namespace {
namespace agentCheckpointTests {

using core::JSONValue;

AgentCheckpoint sample() {
    AgentCheckpoint checkpoint;
    checkpoint.runID = *core::UUID::parse("0F8FAD5B-D9CB-469F-A165-70867728950E");
    checkpoint.profileID = "p1";
    checkpoint.goal = "Find it.";
    // One message per role used here, with an image and a tool call among them, so the round trip
    // covers nested content and not just text.
    checkpoint.messages = {
        core::PromptMessage::user("Find it.", {core::ImageInput{{1, 2, 3, 250}, "image/png"}}),
        core::PromptMessage::assistant(
            "",
            {core::ToolCall{"call-1", "web_fetch", core::testing::json(R"({"url": "x"})"), {}}}),
        core::PromptMessage::tool("result", "call-1", "web_fetch")};
    checkpoint.step = 2;
    checkpoint.toolCalls = 1;
    checkpoint.usage = core::TokenUsage(10, 5);
    checkpoint.cost.add(core::CostEstimate{0.5, core::CostEstimate::Basis::reportedByProvider, {}});
    checkpoint.grants.grant("web_fetch", "example.org");
    checkpoint.recentCalls = {"web_fetch {}"};
    checkpoint.elapsed = 12.5;
    // The quarter second has an exact binary form, so the comparison after the round trip also
    // covers fractions of a second.
    checkpoint.savedAt = core::dates::fromSecondsSinceReferenceDate(800000000.25);
    return checkpoint;
}

TEST(AgentCheckpoint, RoundTripsWithAndWithoutOptionals) {
    // Sets what the sample leaves unset, so the loop below covers both the bare and the filled
    // form.
    auto full = sample();
    full.plan = AgentPlan{{{1, "A", AgentPlan::Status::done}}};
    full.inFlightCallID = "call-2";
    full.isComplete = true;
    full.sawFlaggedContent = true;
    for (const auto &checkpoint : {sample(), full}) {
        EXPECT_EQ(AgentCheckpoint::decode(checkpoint.encoded()), checkpoint);
    }
    const auto bare = sample().encoded();
    // Absent optionals are left out of the text rather than written as null.
    EXPECT_EQ(bare.find("\"plan\""), std::string::npos);
    EXPECT_EQ(bare.find("inFlightCallID"), std::string::npos);
    // The first blank in the whole text must be the one after "Find", four characters into that
    // phrase; a blank after any earlier colon or comma would come first.
    EXPECT_EQ(bare.find(' '), bare.find("Find it.") + 4) << "compact: the only blanks are in text";
    // Searching backwards from position 0 can match only at the very start, so this tests a
    // prefix. With the next line it fixes cost as the first member and version as the last.
    EXPECT_EQ(bare.rfind("{\"cost\":", 0), 0U);
    EXPECT_NE(bare.find("\"version\":1}"), std::string::npos);
    EXPECT_NE(bare.find("\"runID\":\"0F8FAD5B-D9CB-469F-A165-70867728950E\""), std::string::npos);
    // The bytes 1, 2, 3 encode to AQID, and the single byte 250 left over gives +g and two padding
    // signs.
    EXPECT_NE(bare.find("\"AQID+g==\""), std::string::npos) << "images as base64";
}

JSONValue document() {
    return *JSONValue::parse(sample().encoded());
}

TEST(AgentCheckpoint, ReadingRules) {
    // Four deviations are accepted at once: a lower-case identifier, a null plan read as none, an
    // unknown member, and an older version number.
    auto lower = document();
    lower.set("runID", "0f8fad5b-d9cb-469f-a165-70867728950e");
    lower.set("plan", JSONValue());
    lower.set("extra", 1);
    lower.set("version", 0);
    const auto read = AgentCheckpoint::decode(lower.serialized());
    EXPECT_EQ(read.runID, sample().runID);
    EXPECT_FALSE(read.plan);

    // The object is copied out of the temporary document within this statement, so it can be
    // edited afterwards.
    auto missing = *document().objectValue();
    // Unlike the plan, recentCalls must be present.
    missing.erase("recentCalls");
    EXPECT_THROW((void)AgentCheckpoint::decode(JSONValue(missing).serialized()),
                 core::DecodingError);
    const auto text = sample().encoded();
    // Text cut in half, text that is no JSON and JSON of the wrong kind all give the same error
    // type.
    for (const std::string &damaged :
         {text.substr(0, text.size() / 2), std::string("not json"), std::string("[]")}) {
        EXPECT_THROW((void)AgentCheckpoint::decode(damaged), core::DecodingError);
    }
}

TEST(AgentCheckpoint, NewerDocumentsAreKeptApartFromDamagedOnes) {
    auto newer = document();
    newer.set("version", 2);
    // A newer build may have changed any other member; it is still told apart from damage.
    auto changed = newer;
    // The version must be judged before the other members are read; otherwise the wrong type of
    // messages would be reported as damage.
    changed.set("messages", "another shape");
    for (const auto &doc : {newer, changed}) {
        try {
            (void)AgentCheckpoint::decode(doc.serialized());
            // Reached only when decoding succeeds, which must count as a failure too.
            ADD_FAILURE();
        } catch (const core::ZorvaError &error) {
            EXPECT_EQ(error.errorCase(), core::ZorvaError::Case::unsupported);
            EXPECT_EQ(error.message(), "This run was saved by a newer version of the app.");
        }
    }
}

TEST(AgentCheckpoint, NonFiniteNumbersAreNotWritten) {
    auto checkpoint = sample();
    // JSON has no notation for infinity, so encoding throws instead of writing text that could not
    // be read back.
    checkpoint.elapsed = std::numeric_limits<double>::infinity();
    EXPECT_THROW((void)checkpoint.encoded(), std::invalid_argument);
}

} // namespace agentCheckpointTests
} // namespace
} // namespace zorva::agents
