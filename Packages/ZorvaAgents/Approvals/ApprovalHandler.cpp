/*
 * Supplies one shared handler, built on first use, that answers each request with the same
 * explained denial.
 */
#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"

namespace zorva::agents {

ClosureApprovalHandler &ClosureApprovalHandler::denyAll() {
    static ClosureApprovalHandler handler([](const ApprovalRequest &, std::stop_token) {
        return ApprovalDecision::deny("Approvals are not available in this context.");
    });
    return handler;
}

} // namespace zorva::agents
