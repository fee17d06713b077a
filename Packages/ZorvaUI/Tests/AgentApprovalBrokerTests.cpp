/*
 * Tests the broker that stands between an agent's engine thread, which blocks in requestApproval,
 * and the interface thread, which answers through resolve. EngineCall plays the engine on a thread
 * of its own, while the test's thread serves events, watches the broker's state and resolves. The
 * fixture logs what the broker announces, so a test can check the order of events as well as the
 * final answer. A wait ends by an answer, a newer request, a stop or the broker's destruction.
 */
#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Shared/QueuedCall.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <memory>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentApprovalBrokerTests {

using agents::ApprovalDecision;
using agents::ApprovalRequest;

// Only the id varies, as it is what the tests tell requests apart by.
ApprovalRequest request(std::string id) {
    return ApprovalRequest(std::move(id), core::UUID(), "write_file",
                           agents::ToolRisk::writesUserData, "Save notes.txt",
                           core::JSONValue::object({}), std::nullopt, {});
}

ApprovalDecision stopped() {
    return ApprovalDecision::deny(std::string(AgentApprovalBroker::stoppedReason));
}

// An engine thread's call; its answer is handed to the test's thread when it comes.
struct EngineCall {
    QObject receiver;
    std::optional<ApprovalDecision> decision;
    // Set only while answered() runs its loop; null means there is no loop to quit.
    QEventLoop *waiting = nullptr;
    // Declared last, so the members its function uses are built before the thread starts.
    std::jthread thread;

    EngineCall(const std::shared_ptr<agents::ApprovalHandler> &handler, ApprovalRequest asked,
               std::stop_token stop = {})
        : thread([this, handler, asked = std::move(asked), stop] {
            ApprovalDecision answer = handler->requestApproval(asked, stop);
            // The decision is written on the receiver's thread, the one that also reads it, so it
            // needs no lock.
            postTo(receiver, [this, answer] {
                decision = answer;
                if (waiting != nullptr) {
                    waiting->quit();
                }
            });
        }) {}
    // Joins while the other members still exist. This blocks until requestApproval returns, so a
    // test has to end every wait before its EngineCall leaves scope.
    ~EngineCall() { thread.join(); }
};

class AgentApprovalBrokerTest : public ::testing::Test {
protected:
    AgentApprovalBrokerTest() {
        // Called with each new request, whereas changed also reports that a request has gone,
        // logged as "none".
        broker->setOnRequest([this](const ApprovalRequest &r) { told.push_back(r.id); });
        QObject::connect(broker.get(), &AgentApprovalBroker::changed, [this] {
            seen.push_back(broker->state().pending ? broker->state().pending->id : "none");
        });
    }

    // Serves events until `id` is pending.
    void waitUntilPending(const std::string &id) {
        QEventLoop loop;
        const auto check = [&] {
            if (broker->state().pending && broker->state().pending->id == id) {
                loop.quit();
            }
        };
        QObject::connect(broker.get(), &AgentApprovalBroker::changed, &loop, check);
        // Turns a request that never arrives into a failed assertion after 30 seconds instead of a
        // hang.
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
        check();
        // Tested again because quit() does nothing to a loop that has not started: if the request
        // was already pending, exec would sit out the whole timeout.
        if (!(broker->state().pending && broker->state().pending->id == id)) {
            loop.exec();
        }
        ASSERT_TRUE(broker->state().pending && broker->state().pending->id == id);
    }
    // Serves events until the call has its answer.
    static ApprovalDecision answered(EngineCall &call) {
        // The answer may have arrived while an earlier loop was serving events; then there is
        // nothing to wait for.
        if (!call.decision) {
            QEventLoop loop;
            call.waiting = &loop;
            QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
            loop.exec();
            // The loop is a local, so the pointer must not outlast it.
            call.waiting = nullptr;
        }
        EXPECT_TRUE(call.decision);
        // No test expects allowOnce from here, so a missing answer also fails the caller's
        // comparison.
        return call.decision.value_or(ApprovalDecision::allowOnce());
    }

    // Held by pointer so that a test can destroy the broker while a call is still waiting.
    std::unique_ptr<AgentApprovalBroker> broker = std::make_unique<AgentApprovalBroker>();
    std::vector<std::string> told;
    std::vector<std::string> seen;
};

// The sheet's answer reaches the engine; a stale id or nothing waiting changes nothing.
TEST_F(AgentApprovalBrokerTest, TheShownRequestsAnswerReachesTheEngine) {
    broker->resolve(ApprovalDecision::allowOnce());
    EXPECT_TRUE(seen.empty());

    EngineCall call(broker->handler(), request("c1"));
    waitUntilPending("c1");
    EXPECT_EQ(told, std::vector<std::string>{"c1"});
    broker->resolve(ApprovalDecision::allowOnce(), std::string("older"));
    EXPECT_TRUE(broker->state().pending);
    broker->resolve(ApprovalDecision::deny(std::string("")), std::string("c1"));
    EXPECT_EQ(answered(call), ApprovalDecision::deny(std::string("")));
    EXPECT_EQ(seen, (std::vector<std::string>{"c1", "none"}));
    // The presenter's dismissal after a button finds nothing waiting.
    broker->resolve(ApprovalDecision::deny(), std::string("c1"));
    EXPECT_EQ(seen.size(), 2U);
}

// A newer request denies the older one first; a stop posts the stopped denial by id.
TEST_F(AgentApprovalBrokerTest, ANewerRequestAndAStopEndTheWait) {
    EngineCall first(broker->handler(), request("c1"));
    waitUntilPending("c1");
    std::stop_source stop;
    EngineCall second(broker->handler(), request("c2"), stop.get_token());
    waitUntilPending("c2");
    EXPECT_EQ(answered(first), ApprovalDecision::deny());
    // The "none" shows that the older request is withdrawn and announced before the newer one
    // appears.
    EXPECT_EQ(seen, (std::vector<std::string>{"c1", "none", "c2"}));
    EXPECT_EQ(told, (std::vector<std::string>{"c1", "c2"}));

    stop.request_stop();
    EXPECT_EQ(answered(second), stopped());
    EXPECT_FALSE(broker->state().pending);
}

// A call already stopped is answered at once and shows nothing.
TEST_F(AgentApprovalBrokerTest, AnAlreadyStoppedCallShowsNothing) {
    std::stop_source stop;
    stop.request_stop();
    EngineCall call(broker->handler(), request("c1"), stop.get_token());
    EXPECT_EQ(answered(call), stopped());
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(told.empty());
}

// Quitting ends every wait, and a call after it is answered at once.
TEST_F(AgentApprovalBrokerTest, TheBrokersEndEndsEveryWait) {
    const auto handler = broker->handler();
    EngineCall call(handler, request("c1"));
    waitUntilPending("c1");
    broker.reset();
    EXPECT_EQ(answered(call), stopped());
    // Runs on the test's own thread, where nobody could resolve it, so it has to return without
    // waiting.
    EXPECT_EQ(handler->requestApproval(request("c2"), {}), stopped());
}

} // namespace agentApprovalBrokerTests
} // namespace
} // namespace zorva::ui
