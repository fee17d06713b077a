/*
 * Takes agent checkpoints through the settings storage of a temporary store and back. A checkpoint
 * is encoded to text, turned into bytes, written under a key made from its run ID, then read back,
 * turned into text and decoded. The first test compares the result, then overwrites the same row
 * with altered text to tell two kinds of decoding failure apart. The second takes a checkpoint
 * from the events of a scripted run and starts another run from the stored copy. Both runs share
 * one tool object, whose run counter shows whether the call was repeated.
 */
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Base64.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Tests/TemporaryStore.hpp"

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace agentCheckpointStoreTests {

using agents::AgentCheckpoint;
using persistence::ZorvaStore;

// The run's UUID is part of the key, so a second write for the same run lands on the same row. The
// first test relies on this when it overwrites the good value.
std::string keyOf(const AgentCheckpoint &checkpoint) {
    return std::string(ZorvaStore::agentCheckpointPrefix) + checkpoint.runID.uuidString();
}

// The settings row holds the encoded checkpoint as one data value.
using Bytes = std::vector<std::uint8_t>;
Bytes bytesOf(const std::string &text) {
    return Bytes(text.begin(), text.end());
}
// A missing row becomes empty text, so the result does not tell an absent value from an empty one.
std::string textOf(const std::optional<Bytes> &bytes) {
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

AgentCheckpoint sample() {
    AgentCheckpoint checkpoint;
    checkpoint.runID = core::UUID::random();
    checkpoint.profileID = "researcher";
    checkpoint.goal = "Summarise the notes.";
    checkpoint.messages = {core::PromptMessage::user("Summarise the notes.")};
    checkpoint.step = 3;
    checkpoint.toolCalls = 2;
    checkpoint.grants.grant("web_fetch", "example.org");
    checkpoint.inFlightCallID = "call-7";
    // The half second is exact in binary floating point, so the equality check fails if saving
    // drops the fraction, not because of rounding.
    checkpoint.savedAt = core::dates::fromSecondsSinceReferenceDate(800000000.5);
    return checkpoint;
}

// The checkpoint of a run travels through the store's settings row on a database file and reads
// back whole; a newer build's checkpoint stays distinguishable from a damaged one.
TEST(AgentCheckpointStore, CheckpointSurvivesTheSettingsRow) {
    const auto checkpoint = sample();
    {
        persistence::testing::TemporaryStore t;
        persistence::setSetting(t.store, keyOf(checkpoint), bytesOf(checkpoint.encoded()));
        // Stored as Base64, not as a JSON string.
        EXPECT_EQ(persistence::setting<std::string>(t.store, keyOf(checkpoint)),
                  core::base64::encode(bytesOf(checkpoint.encoded())));
        const std::string stored =
            textOf(persistence::setting<Bytes>(t.store, keyOf(checkpoint)));
        EXPECT_EQ(AgentCheckpoint::decode(stored), checkpoint);

        auto newer = *core::JSONValue::parse(stored);
        // The version is the one field changed, so the rest of the text stays valid and the
        // refusal can be put down to the version.
        newer.set("version", 2);
        persistence::setSetting(t.store, keyOf(checkpoint), bytesOf(newer.serialized()));
        const std::string newerText =
            textOf(persistence::setting<Bytes>(t.store, keyOf(checkpoint)));
        try {
            (void)AgentCheckpoint::decode(newerText);
            // Reached when decoding returns normally, which would mean that an unsupported version
            // was accepted.
            ADD_FAILURE();
        } catch (const core::ZorvaError &error) {
            EXPECT_EQ(error.errorCase(), core::ZorvaError::Case::unsupported);
        }

        // Forty characters end before the JSON object closes, so this counts as damage and must
        // raise a different error type than the version did.
        persistence::setSetting(t.store, keyOf(checkpoint), bytesOf(stored.substr(0, 40)));
        EXPECT_THROW((void)AgentCheckpoint::decode(
                         textOf(persistence::setting<Bytes>(t.store, keyOf(checkpoint)))),
                     core::DecodingError);
    }
}

// A run closed while a call that is not idempotent ran resumes from the checkpoint the store
// kept: the call is answered as possibly done, not run again.
TEST(AgentCheckpointStore, RunResumesFromTheStoredCheckpoint) {
    using namespace agents::testing;
    auto send = echoTool("send", agents::ToolRisk::safe, "sent");
    // The flag is what makes a resumed run unable to simply repeat the call.
    send->idempotent = false;
    const auto profile = profileWith({"send"});
    ScriptedModel first(std::vector<Turn>{calling({call("c1", "send")}), answer("ok")});
    const auto firstEvents = drain(runnerFor(first, {send}).start(profile, "Send it.").events);
    const auto saved = eventsOf<agents::AgentEvent::CheckpointSaved>(firstEvents);
    ASSERT_FALSE(saved.empty());
    // The first run goes on to its end, so the first saved checkpoint is used, not the last: it
    // was taken with c1 still in flight, as if the app had closed there.
    const auto &inFlight = saved.front().checkpoint;
    ASSERT_EQ(inFlight.inFlightCallID, "c1");

    persistence::testing::TemporaryStore t;
    persistence::setSetting(t.store, keyOf(inFlight), bytesOf(inFlight.encoded()));
    const std::string stored = textOf(persistence::setting<Bytes>(t.store, keyOf(inFlight)));

    ScriptedModel second(std::vector<Turn>{answer("Checked.")});
    // The new run gets the same profile but an empty goal, since the checkpoint supplies the work
    // to go on with.
    const auto events =
        drain(runnerFor(second, {send})
                  .start(profile, "", {}, std::nullopt, AgentCheckpoint::decode(stored))
                  .events);
    const auto closed = eventsOf<agents::AgentEvent::ToolFinished>(events);
    ASSERT_EQ(closed.size(), 1u);
    EXPECT_TRUE(closed[0].output.starts_with("The app was closed while this call was running."));
    EXPECT_EQ(ending(events).finalText, "Checked.");
    // The single count comes from the first run. A repeat after resuming would make it 2.
    EXPECT_EQ(send->runs, 1);
}

} // namespace agentCheckpointStoreTests
} // namespace
} // namespace zorva::ui
