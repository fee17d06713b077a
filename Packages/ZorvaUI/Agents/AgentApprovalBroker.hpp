#pragma once

#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zorva::agents {
class ApprovalHandler;
}

namespace zorva::ui {

// What the approval sheet renders of the broker.
struct AgentApprovalState {
    // The request waiting for the user; none when nothing waits.
    std::optional<agents::ApprovalRequest> pending;

    friend bool operator==(const AgentApprovalState &, const AgentApprovalState &) = default;
};

// The application's answer to the engine's approval calls: the engine's blocking call, on its
// own thread, becomes one pending request here, and the user's choice goes back to it. GUI
// thread; `handler()` is what the engine is given and may be called from any thread.
//
// Every wait ends: with the user's choice, a newer request, the run's stop (its stop token
// posts a denial naming the request), the controller's release at the end of a run, or this
// broker's destruction, which denies every call still waiting.
class AgentApprovalBroker final : public QObject {
    Q_OBJECT

public:
    // The decision of a stopped run's call.
    static constexpr std::string_view stoppedReason = "The run was stopped.";

    AgentApprovalBroker();
    ~AgentApprovalBroker() override;
    AgentApprovalBroker(const AgentApprovalBroker &) = delete;
    AgentApprovalBroker &operator=(const AgentApprovalBroker &) = delete;

    [[nodiscard]] const AgentApprovalState &state() const noexcept { return m_state; }
    // The engine's side: blocks the calling thread until the wait ends. Any thread.
    [[nodiscard]] std::shared_ptr<agents::ApprovalHandler> handler() const;

    // Hands `decision` to the waiting call. With an id, only when the pending request has it;
    // otherwise, or when nothing waits, nothing changes.
    void resolve(const agents::ApprovalDecision &decision,
                 const std::optional<std::string> &requestID = std::nullopt);

    // Told about each request once it is pending.
    void setOnRequest(std::function<void(const agents::ApprovalRequest &)> onRequest) {
        m_onRequest = std::move(onRequest);
    }

Q_SIGNALS:
    // `pending` changed.
    void changed();

public:
    struct Gate;
    struct Wait;
    // The engine call's steps on the GUI thread, posted by handler().
    void publishFromEngine(const agents::ApprovalRequest &request,
                           const std::shared_ptr<Wait> &wait, const std::stop_token &stop);

private:
    void setPending(std::optional<agents::ApprovalRequest> pending);

    AgentApprovalState m_state;
    std::shared_ptr<Wait> m_continuation;
    std::function<void(const agents::ApprovalRequest &)> m_onRequest;
    std::shared_ptr<Gate> m_gate;
};

} // namespace zorva::ui
