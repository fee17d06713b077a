#pragma once

#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"

#include <functional>
#include <stop_token>

namespace zorva::agents {

// Asks the user about one tool call. Blocks until the answer comes; cannot fail. A handler that
// cannot ask answers with a denial. The stop token ends the wait of a stopped run; the engine
// stops waiting whether or not the handler notices.
class ApprovalHandler {
public:
    virtual ~ApprovalHandler() = default;
    [[nodiscard]] virtual ApprovalDecision requestApproval(const ApprovalRequest &request,
                                                           std::stop_token stop) = 0;
};

// A handler made from a function, which must be safe to call from any thread.
class ClosureApprovalHandler final : public ApprovalHandler {
public:
    using Body = std::function<ApprovalDecision(const ApprovalRequest &, std::stop_token)>;

    explicit ClosureApprovalHandler(Body body)
        : m_body(std::move(body)) {}

    [[nodiscard]] ApprovalDecision requestApproval(const ApprovalRequest &request,
                                                   std::stop_token stop) override {
        return m_body(request, std::move(stop));
    }

    // Denies every request: for contexts with nobody to ask.
    [[nodiscard]] static ClosureApprovalHandler &denyAll();

private:
    Body m_body;
};

} // namespace zorva::agents
