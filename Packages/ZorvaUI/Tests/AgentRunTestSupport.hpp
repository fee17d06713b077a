/*
 * Fixtures for tests that run agents through the UI or show their stored runs. For a live run,
 * offerAgentModel makes a model selectable, rememberingTwice scripts what the model says, and
 * pendingIs tells which of its calls is waiting for an answer. For past runs, the plant functions
 * write through the persistence layer straight into the store, so no agent has to run.
 * plantAuditTrail builds on plantAgentRun, and plantCheckpoint takes a run record that already
 * exists. Planted times derive from the given start, which keeps order and durations predictable.
 */
#pragma once

// The scripted agent model offered by the application model's library, keyed and with tools;
// the call of the "remember" tool that waits for the user's approval, and its script.

#include "LibraryTestSupport.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace zorva::ui::testing {

// Gives the provider a key and replaces its whole model list with this one, so models set there
// earlier are gone. The tools capability is added to the copy before it is handed over; the lambda
// only assigns it.
inline void offerAgentModel(AppModel &app) {
    core::ModelInfo capable = model(core::ProviderKind::openAI, "agent-test");
    capable.capabilities.insert(core::Capability::tools);
    LibraryAccess::updateProvider(app.library(), core::ProviderKind::openAI,
                                  [&](ProviderState &state) {
                                      state.hasKey = true;
                                      state.models = {capable};
                                  });
}

// A call of "remember", which asks for the user's approval.
inline core::ToolCall rememberCall(std::string id) {
    return agents::testing::call(std::move(id), "remember",
                                 core::JSONValue::object({{"text", "Likes green tea."}}));
}

// Two calls the user answers, then the answer.
inline agents::testing::ScriptedModel rememberingTwice() {
    // The ids differ while the remembered text is the same, so a test can tell the first request
    // from the second only by id, as pendingIs does. The third turn is reached once both calls are
    // settled.
    return agents::testing::ScriptedModel(std::vector<agents::testing::Turn>{
        agents::testing::calling({rememberCall("m1")}),
        agents::testing::calling({rememberCall("m2")}), agents::testing::answer("Saved.")});
}

// A stored run of the profile started at `at` with the status, ended two minutes later unless
// it is running.
inline persistence::AgentRunRecord
plantAgentRun(const persistence::ZorvaStore &store, const agents::AgentProfile &profile,
              const std::string &goal, persistence::AgentRunStatus status, core::Date at) {
    auto run = persistence::startAgentRun(store, storedProfileRecord(profile, at), goal, at);
    // A started run counts as running already, so only another status needs this second write. It
    // also sets the end: a run planted at 10:00 as failed ends at 10:02.
    if (status != persistence::AgentRunStatus::running) {
        persistence::setAgentRunStatus(store, run.id, status, std::nullopt, std::nullopt,
                                       at + std::chrono::minutes(2));
    }
    // Read again, because `run` was taken before the status changed and would still show the old
    // status and no end. The dereference relies on the row just written being there.
    return *persistence::agentRun(store, run.id);
}

// A checkpoint of the run after `step` steps, stored where the agents controller keeps it.
inline void plantCheckpoint(const persistence::ZorvaStore &store,
                            const persistence::AgentRunRecord &run, std::int64_t step,
                            core::Date savedAt = core::now()) {
    agents::AgentCheckpoint checkpoint;
    // The id inside the checkpoint is a fresh random one and does not match run.id. What ties the
    // checkpoint to its run is the settings key below, which is built from run.id.
    checkpoint.runID = core::UUID::random();
    checkpoint.profileID = run.profileID.value_or("");
    checkpoint.goal = run.goal;
    // The transcript is just the goal, whatever `step` says: a checkpoint planted at step 5 still
    // holds one message.
    checkpoint.messages = {core::PromptMessage::user(run.goal)};
    checkpoint.step = step;
    checkpoint.savedAt = savedAt;
    const std::string encoded = checkpoint.encoded();
    // Settings hold bytes, so the encoded text is copied byte by byte. The key comes from
    // AgentRunSession itself, so the fixture follows if the session changes how it forms keys.
    persistence::setSetting(store, AgentRunSession::checkpointKey(run.id),
                            std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
}

// A failed run of the profile started at `at`, with a step of every kind (each approval answer
// among them) a second apart; its id.
inline std::string plantAuditTrail(const persistence::ZorvaStore &store,
                                   const agents::AgentProfile &profile, const std::string &goal,
                                   core::Date at) {
    // Planted as running so that the steps go into a run that has not ended; the failed status and
    // the end time are written after the last step.
    const std::string id =
        plantAgentRun(store, profile, goal, persistence::AgentRunStatus::running, at).id;
    using Kind = persistence::AgentStepKind;
    using Decision = persistence::ApprovalDecision;
    int second = 0;
    // Appends one step and moves the clock. `second` is captured by reference and raised before
    // use, so the first step lies at `at` + 1 s and the fifteenth at `at` + 15 s, well before the
    // end at two minutes. Calls must stay in the order the trail should read.
    const auto step = [&](Kind kind, std::optional<std::string> tool, std::string text,
                          std::optional<core::JSONValue> input = std::nullopt,
                          std::optional<core::JSONValue> output = std::nullopt,
                          std::optional<Decision> approval = std::nullopt,
                          std::optional<core::TokenUsage> usage = std::nullopt) {
        (void)persistence::appendAgentStep(
            store, id,
            persistence::AgentStepDraft(kind, std::move(tool), std::move(text), std::move(input),
                                        std::move(output), approval, std::move(usage), std::nullopt,
                                        at + std::chrono::seconds(++second), std::nullopt));
    };
    const std::string writeFile = "write_file";
    step(Kind::note, std::nullopt, "Step 1");
    step(Kind::note, std::nullopt, "Shared with this run: notes.md");
    step(Kind::plan, std::nullopt, "1. [Done] Read the notes\n2. [In progress] Draft the reply");
    step(Kind::modelMessage, std::nullopt, "I will read **the notes** first.", std::nullopt,
         std::nullopt, std::nullopt, agents::testing::tokens(1'240, 86));
    step(Kind::approvalRequest, std::string("read_file"), "Read notes.md", std::nullopt,
         std::nullopt, Decision::approved);
    step(Kind::approvalDecision, std::string("read_file"), "Allow once", std::nullopt, std::nullopt,
         Decision::approved);
    step(Kind::toolCall, std::string("read_file"), "",
         core::JSONValue::object({{"path", "notes.md"}}),
         core::JSONValue::object({{"text", "Heating off since Monday."}, {"isError", false}}));
    step(Kind::toolResult, std::string("read_file"), "Heating off since Monday.");
    step(Kind::memoryRead, std::string("memory_search"), "Prefers short, polite letters.");
    step(Kind::memoryWrite, std::string("remember"), "Landlord: Ms Hale.");
    step(Kind::approvalRequest, writeFile, "Write reply.md", std::nullopt, std::nullopt,
         Decision::denied);
    step(Kind::approvalDecision, writeFile, "Deny", std::nullopt, std::nullopt, Decision::denied);
    // A request with neither an approval value nor a decision step after it, so the trail covers
    // unanswered requests beside the approved and the denied one.
    step(Kind::approvalRequest, writeFile, "Write reply-2.md");
    step(Kind::error, std::nullopt, "The provider refused the request.");
    step(Kind::final, std::nullopt, "The reply is drafted above.");
    persistence::setAgentRunStatus(store, id, persistence::AgentRunStatus::failed, std::nullopt,
                                   std::string("The provider refused the request."),
                                   at + std::chrono::minutes(2));
    return id;
}

// The approval waiting is the call's.
inline bool pendingIs(AgentsController &controller, const std::string &id) {
    // With nothing waiting the result is false, and the id is not read.
    const auto &pending = controller.approvals().state().pending;
    return pending && pending->id == id;
}

} // namespace zorva::ui::testing
