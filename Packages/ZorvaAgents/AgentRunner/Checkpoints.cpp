/*
 * Lets a run outlive the app by copying a session's state into a checkpoint and back.
 * `saveCheckpoint` sends the state out as an event, `resumed` builds a session from it, and
 * `closeInterruptedCalls` then gives the calls that were still open a result before the model is
 * asked again. The ID of the call in flight links the three: it decides what the model is told
 * about an open call.
 */
#include "ZorvaAgents/AgentRunner/AgentSession.hpp"

#include <algorithm>
#include <set>

namespace zorva::agents {

AgentSession AgentSession::resumed(AgentRunner runner, AgentProfile profile,
                                   const AgentCheckpoint &checkpoint,
                                   std::optional<core::Pricing> pricing,
                                   std::shared_ptr<RunControl> control, Sink sink) {
    AgentSession session(std::move(runner), std::move(profile), std::move(pricing),
                         std::move(control), std::move(sink), checkpoint.runID, checkpoint.goal, 0);
    session.messages = checkpoint.messages;
    // Stays at the checkpoint's step while `step` counts on from there, so the step limit covers
    // the whole run and not each start.
    session.resumedAfterStep = checkpoint.step;
    session.step = checkpoint.step;
    session.toolCalls = checkpoint.toolCalls;
    session.usage = checkpoint.usage;
    session.cost = checkpoint.cost;
    session.plan = checkpoint.plan;
    session.recentCalls = checkpoint.recentCalls;
    session.sawFlaggedContent = checkpoint.sawFlaggedContent;
    session.elapsedBefore = checkpoint.elapsed;
    session.wasComplete = checkpoint.isComplete;
    session.inFlightAtResume = checkpoint.inFlightCallID;
    // Consent given to another agent does not carry over to this one.
    session.grants = session.seededGrants(
        checkpoint.profileID == session.profile.id ? checkpoint.grants : ApprovalGrants{});
    return session;
}

void AgentSession::saveCheckpoint(bool complete, std::optional<std::string> inFlight) {
    // Sub-agents save nothing; their parent's checkpoint names the "delegate" call as in flight
    // instead.
    if (depth != 0) {
        return;
    }
    AgentCheckpoint checkpoint;
    checkpoint.runID = runID;
    checkpoint.profileID = profile.id;
    checkpoint.goal = goal;
    checkpoint.messages = messages;
    checkpoint.step = step;
    checkpoint.toolCalls = toolCalls;
    checkpoint.usage = usage;
    checkpoint.cost = cost;
    checkpoint.plan = plan;
    checkpoint.grants = grants;
    checkpoint.recentCalls = recentCalls;
    checkpoint.sawFlaggedContent = sawFlaggedContent;
    const auto now = core::now();
    // Earlier starts plus this one: 40 seconds before and 15 since `startedAt` are saved as 55.
    checkpoint.elapsed = elapsedBefore + core::dates::secondsBetween(startedAt, now);
    checkpoint.savedAt = now;
    checkpoint.isComplete = complete;
    checkpoint.inFlightCallID = std::move(inFlight);
    emit(AgentEvent::checkpointSaved(std::move(checkpoint)));
}

void AgentSession::closeInterruptedCalls() {
    using Role = core::PromptMessage::Role;
    const auto last = std::find_if(messages.rbegin(), messages.rend(), [](const auto &message) {
        return message.role == Role::assistant && !message.toolCalls.empty();
    });
    if (last == messages.rend()) {
        return;
    }
    // The base of a reverse iterator points one past the element found, which is the first message
    // after the calls.
    const auto after = last.base();
    std::set<std::string> answered;
    for (auto it = after; it != messages.end(); ++it) {
        // Any other message after the calls means the conversation has moved on, so nothing is
        // added.
        if (it->role != Role::tool) {
            return;
        }
        if (it->toolCallID) {
            answered.insert(*it->toolCallID);
        }
    }
    // Copied: answering appends to the conversation.
    const auto calls = last->toolCalls;
    for (const auto &call : calls) {
        if (answered.contains(call.id)) {
            continue;
        }
        // With calls a, b and c, where a has a result and b was in flight, b is reported as
        // possibly done and c as never started. With no call in flight, the comparison is false
        // for each ID.
        answer(call,
               call.id == inFlightAtResume
                   ? "The app was closed while this call was running. It may already have taken "
                     "effect, so it was not run again. Check the result before deciding whether "
                     "to repeat it."
                   : "The app was closed before this call started. It was not run. Call it "
                     "again if it is still needed.",
               true, {});
    }
}

} // namespace zorva::agents
