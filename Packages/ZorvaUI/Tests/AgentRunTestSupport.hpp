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

namespace zorva::ui::testing {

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
    if (status != persistence::AgentRunStatus::running) {
        persistence::setAgentRunStatus(store, run.id, status, std::nullopt, std::nullopt,
                                       at + std::chrono::minutes(2));
    }
    return *persistence::agentRun(store, run.id);
}

// A checkpoint of the run after `step` steps, stored where the agents controller keeps it.
inline void plantCheckpoint(const persistence::ZorvaStore &store,
                            const persistence::AgentRunRecord &run, std::int64_t step,
                            core::Date savedAt = core::now()) {
    agents::AgentCheckpoint checkpoint;
    checkpoint.runID = core::UUID::random();
    checkpoint.profileID = run.profileID.value_or("");
    checkpoint.goal = run.goal;
    checkpoint.messages = {core::PromptMessage::user(run.goal)};
    checkpoint.step = step;
    checkpoint.savedAt = savedAt;
    const std::string encoded = checkpoint.encoded();
    persistence::setSetting(store, AgentRunSession::checkpointKey(run.id),
                            std::vector<std::uint8_t>(encoded.begin(), encoded.end()));
}

// The approval waiting is the call's.
inline bool pendingIs(AgentsController &controller, const std::string &id) {
    const auto &pending = controller.approvals().state().pending;
    return pending && pending->id == id;
}

} // namespace zorva::ui::testing
