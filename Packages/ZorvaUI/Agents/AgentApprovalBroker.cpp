/*
 * Carries approval questions from engine threads to the GUI thread and brings the answers back. A
 * handler call registers a Wait in the shared Gate, posts itself to the broker and blocks until
 * that Wait gets a decision. The broker holds one waiting call at a time, and resolve clears it
 * before answering. Handler and broker share the Gate, so a handler kept after the broker is gone
 * returns the stopped denial at once.
 */
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"

#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"

#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

namespace zorva::ui {

// One engine call's answer, given once; later answers are dropped.
struct AgentApprovalBroker::Wait {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<agents::ApprovalDecision> decision;

    void give(agents::ApprovalDecision answer) {
        {
            const std::lock_guard lock(mutex);
            // A stop may arrive after the user's choice; the first answer stands.
            if (decision) {
                return;
            }
            decision = std::move(answer);
        }
        given.notify_all();
    }

    agents::ApprovalDecision take() {
        std::unique_lock lock(mutex);
        // The predicate covers an answer given before the wait began, as well as spurious
        // wake-ups.
        given.wait(lock, [&] { return decision.has_value(); });
        return *decision;
    }
};

// What engine threads share with the broker: whether it still exists, and the calls waiting.
// Posting to the broker happens under the lock its destructor takes, so never to a broker gone.
struct AgentApprovalBroker::Gate {
    std::mutex mutex;
    AgentApprovalBroker *broker = nullptr;
    std::set<std::shared_ptr<Wait>> waits;

    template <class Step>
    void post(Step step) {
        const std::lock_guard lock(mutex);
        if (broker != nullptr) {
            postTo(*broker, [broker = broker, step = std::move(step)]() mutable { step(*broker); });
        }
    }
};

namespace {

agents::ApprovalDecision stoppedDecision() {
    return agents::ApprovalDecision::deny(std::string(AgentApprovalBroker::stoppedReason));
}

class BrokerHandler final : public agents::ApprovalHandler {
public:
    explicit BrokerHandler(std::shared_ptr<AgentApprovalBroker::Gate> gate)
        : m_gate(std::move(gate)) {}

    agents::ApprovalDecision requestApproval(const agents::ApprovalRequest &request,
                                             std::stop_token stop) override {
        auto wait = std::make_shared<AgentApprovalBroker::Wait>();
        {
            // Checking the broker and registering happen under one lock: the destructor either
            // finds this wait and answers it, or this call finds no broker. Otherwise the thread
            // could block forever.
            const std::lock_guard lock(m_gate->mutex);
            if (m_gate->broker == nullptr) {
                return stoppedDecision();
            }
            m_gate->waits.insert(wait);
        }
        m_gate->post([request, wait, stop](AgentApprovalBroker &broker) {
            broker.publishFromEngine(request, wait, stop);
        });
        agents::ApprovalDecision decision = stoppedDecision();
        {
            // Only posts: the broker's state is the GUI thread's.
            const std::stop_callback onStop(stop, [gate = m_gate, id = request.id] {
                // With a stop already requested this runs at once, inside the callback's
                // constructor; publishFromEngine, posted earlier, checks the token itself.
                gate->post([id](AgentApprovalBroker &broker) {
                    broker.resolve(stoppedDecision(), id);
                });
            });
            decision = wait->take();
        }
        // The stop callback is gone by now. Its destructor waits for a callback still running on
        // another thread, which needs this same mutex, so locking earlier could deadlock.
        const std::lock_guard lock(m_gate->mutex);
        m_gate->waits.erase(wait);
        return decision;
    }

private:
    std::shared_ptr<AgentApprovalBroker::Gate> m_gate;
};

} // namespace

AgentApprovalBroker::AgentApprovalBroker()
    : m_gate(std::make_shared<Gate>()) {
    m_gate->broker = this;
}

AgentApprovalBroker::~AgentApprovalBroker() {
    std::set<std::shared_ptr<Wait>> waits;
    {
        const std::lock_guard lock(m_gate->mutex);
        m_gate->broker = nullptr;
        // Copied so that the answers are given outside the lock, which the woken threads need to
        // erase their waits.
        waits = m_gate->waits;
    }
    for (const auto &wait : waits) {
        wait->give(stoppedDecision());
    }
}

std::shared_ptr<agents::ApprovalHandler> AgentApprovalBroker::handler() const {
    return std::make_shared<BrokerHandler>(m_gate);
}

void AgentApprovalBroker::publishFromEngine(const agents::ApprovalRequest &request,
                                            const std::shared_ptr<Wait> &wait,
                                            const std::stop_token &stop) {
    // An older call still waiting gets a denial before the new request shows.
    resolve(agents::ApprovalDecision::deny());
    if (stop.stop_requested()) {
        wait->give(stoppedDecision());
        return;
    }
    // Set before the request shows, because a listener may call resolve from within changed() or
    // m_onRequest.
    m_continuation = wait;
    setPending(request);
    if (m_onRequest) {
        m_onRequest(request);
    }
}

void AgentApprovalBroker::resolve(const agents::ApprovalDecision &decision,
                                  const std::optional<std::string> &requestID) {
    if (!m_continuation) {
        return;
    }
    // A stop posted for an earlier request must not deny the one now pending.
    if (requestID && (!m_state.pending || m_state.pending->id != *requestID)) {
        return;
    }
    // Emptied first, so a resolve called from changed() finds nothing waiting.
    const std::shared_ptr<Wait> waiting = std::exchange(m_continuation, nullptr);
    setPending(std::nullopt);
    waiting->give(decision);
}

void AgentApprovalBroker::setPending(std::optional<agents::ApprovalRequest> pending) {
    if (pending == m_state.pending) {
        return;
    }
    m_state.pending = std::move(pending);
    Q_EMIT changed();
}

} // namespace zorva::ui
