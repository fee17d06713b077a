#pragma once

// The tests' way to put a run on the agents controller and its session's state directly,
// signalling as their writers do, so that a picture depends on no clock and no pump.

#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace zorva::ui {

struct AgentRunProbe {
    // Makes `session` the controller's run, as a launch does, without beginning it.
    static void setSession(AgentsController &controller, std::shared_ptr<AgentRunSession> session) {
        AgentsState next = controller.m_state;
        next.session = std::move(session);
        controller.publish(std::move(next), AgentsController::Change::session);
    }
    // Replaces the session's whole state: the old items leave, the new ones are appended.
    static void put(AgentRunSession &session, AgentRunSessionState state) {
        std::vector<AgentItemChange> moves;
        for (std::size_t index = session.m_state.items.size(); index > 0; --index) {
            moves.push_back({AgentItemChange::Kind::removed, index - 1});
        }
        for (std::size_t index = 0; index < state.items.size(); ++index) {
            moves.push_back({AgentItemChange::Kind::appended, index});
        }
        session.m_state = std::move(state);
        Q_EMIT session.changed(~AgentRunSession::Changes(), moves);
    }
};

} // namespace zorva::ui
