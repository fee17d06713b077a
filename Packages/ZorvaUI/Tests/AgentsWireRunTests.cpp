// Agent runs end to end through the registry's real adapters: each wire format's vendor stand-in
// on 127.0.0.1 streams a tool call and then the answer, with usage, and the library's pricing
// gives the run its cost.
#include "AdapterTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentsWireRunTests {

using persistence::AgentRunStatus;
using persistence::AgentStepKind;
using testing::await;
using testsupport::WireReply;

// Per million tokens: 300 input and 30 output tokens over the two turns cost $0.00135.
constexpr double inputPrice = 3;
constexpr double outputPrice = 15;
constexpr double expectedCost = (300 * inputPrice + 30 * outputPrice) / 1e6;

// The choice is spliced in as raw JSON, so the caller passes a complete, already escaped object.
// The blank line at the end closes the server-sent event; without it the next chunk would run into
// this one.
std::string chatChunk(const std::string &choice) {
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1,"
           "\"model\":\"m\",\"choices\":[" +
           choice + "]}\n\n";
}
// Usage travels in a chunk of its own with an empty choices list, after the chunk that gave the
// finish reason. An adapter that stopped reading at the finish reason would lose the token counts
// and with them the cost.
std::string chatUsage(int input, int output) {
    return "data: {\"id\":\"c1\",\"object\":\"chat.completion.chunk\",\"created\":1,"
           "\"model\":\"m\",\"choices\":[],\"usage\":{\"prompt_tokens\":" +
           std::to_string(input) + ",\"completion_tokens\":" + std::to_string(output) +
           ",\"total_tokens\":" + std::to_string(input + output) + "}}\n\n";
}

// The calculator call with its arguments split across two deltas, then the answer.
const std::string chatToolTurn =
    chatChunk(R"({"index":0,"delta":{"role":"assistant","tool_calls":[{"index":0,"id":"call_1",)"
              R"("type":"function","function":{"name":"calculator","arguments":""}}]},)"
              R"("finish_reason":null})") +
    chatChunk(R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":)"
              R"({"arguments":"{\"expression\":"}}]},"finish_reason":null})") +
    chatChunk(R"({"index":0,"delta":{"tool_calls":[{"index":0,"function":)"
              R"({"arguments":" \"6*7\"}"}}]},"finish_reason":null})") +
    chatChunk(R"({"index":0,"delta":{},"finish_reason":"tool_calls"})") + chatUsage(100, 20) +
    "data: [DONE]\n\n";
// The space that ends the first delta belongs to the text: the two pieces joined as they stand
// give "The answer is 42.", which the test compares exactly.
const std::string chatAnswerTurn =
    chatChunk(R"({"index":0,"delta":{"content":"The answer "},"finish_reason":null})") +
    chatChunk(R"({"index":0,"delta":{"content":"is 42."},"finish_reason":null})") +
    chatChunk(R"({"index":0,"delta":{},"finish_reason":"stop"})") + chatUsage(200, 10) +
    "data: [DONE]\n\n";

// The data prefix is written once, so the JSON passed in has to stay on a single line.
std::string messagesEvent(const std::string &type, const std::string &data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}
// Input tokens are reported here, at the start of the turn, while the output count of 1 is
// provisional. The count in messagesEnd replaces it: the test expects 20 + 10 = 30 output tokens,
// where adding the provisional ones would give 32.
std::string messagesStart(int input) {
    return messagesEvent("message_start",
                         R"({"type":"message_start","message":{"id":"msg_1","type":"message",)"
                         R"("role":"assistant","model":"claude-test","content":[],)"
                         R"("stop_reason":null,"stop_sequence":null,"usage":{"input_tokens":)" +
                             std::to_string(input) + R"(,"output_tokens":1}}})");
}
// Closes content block 0 and then the message, so a turn has to open exactly that one block before
// it calls this. The reason tells the adapter whether a tool call or a finished answer came in.
std::string messagesEnd(const std::string &reason, int output) {
    return messagesEvent("content_block_stop", R"({"type":"content_block_stop","index":0})") +
           messagesEvent("message_delta", R"({"type":"message_delta","delta":{"stop_reason":")" +
                                              reason +
                                              R"(","stop_sequence":null},)"
                                              R"("usage":{"output_tokens":)" +
                                              std::to_string(output) + "}}") +
           messagesEvent("message_stop", R"({"type":"message_stop"})");
}

// The block opens with an empty input object, and the real arguments follow as two fragments.
// Neither is valid JSON alone; joined they read {"expression": "6*7"}, so they can be parsed only
// once the block is complete.
const std::string messagesToolTurn =
    messagesStart(100) +
    messagesEvent("content_block_start",
                  R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use",)"
                  R"("id":"toolu_1","name":"calculator","input":{}}})") +
    messagesEvent("content_block_delta",
                  R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta",)"
                  R"("partial_json":"{\"expression\":"}})") +
    messagesEvent("content_block_delta",
                  R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta",)"
                  R"("partial_json":" \"6*7\"}"}})") +
    messagesEnd("tool_use", 20);
const std::string messagesAnswerTurn =
    messagesStart(200) +
    messagesEvent("content_block_start",
                  R"({"type":"content_block_start","index":0,"content_block":{"type":"text",)"
                  R"("text":""}})") +
    messagesEvent("content_block_delta",
                  R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)"
                  R"("text":"The answer "}})") +
    messagesEvent("content_block_delta",
                  R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)"
                  R"("text":"is 42."}})") +
    messagesEnd("end_turn", 10);

struct WireFormat {
    const char *name;
    core::ProviderKind provider;
    const char *model;
    const char *path;
    // The header that carries the key, and how it carries it.
    const char *keyHeader;
    // The complete header value, any scheme word included. It has to contain the same secret that
    // offer() stores, "wire-key".
    const char *keyValue;
    std::string toolTurn;
    std::string answerTurn;
    // What the second request carries of the tool's result.
    const char *replayedCall;
};

// GoogleTest finds this by argument-dependent lookup and prints the format's name for a failing
// parameter instead of a dump of its bytes.
void PrintTo(const WireFormat &format, std::ostream *os) {
    *os << format.name;
}

using testsupport::WireStandIn;

class AgentsWireRun : private WireStandIn,
                      public testing::AppModelFixture,
                      public ::testing::WithParamInterface<WireFormat> {
protected:
    // The stand-in, made first, takes the place of every vendor in the resolve the application
    // makes, so the adapters are the registry's own.
    AgentsWireRun()
        : testing::AppModelFixture(
              local::ModelSourcePolicy::mirrorOnly, {},
              std::make_shared<core::InMemoryCredentialStore>(),
              std::make_shared<testsupport::StandInTransport>(WireStandIn::server.url(""))) {}

    AgentsController &controller() { return AgentsController::shared(*model); }
    testsupport::WireServer &server() { return WireStandIn::server; }

    // Makes the model usable in the two places a run depends on: the library's state, which gives
    // the key flag, the tools capability and the prices, and the credential store, which gives the
    // secret itself. Without the pricing the run would have no cost to check.
    void offer(const WireFormat &format) {
        core::ModelInfo described = testing::model(format.provider, format.model);
        described.capabilities.insert(core::Capability::tools);
        described.pricing = core::Pricing{.inputPerMTok = inputPrice, .outputPerMTok = outputPrice};
        LibraryAccess::updateProvider(model->library(), format.provider, [&](ProviderState &state) {
            state.hasKey = true;
            state.models = {described};
        });
        model->credentials()->setSecret("wire-key",
                                        core::CredentialAccount::provider(format.provider));
    }

    void waitUntilEnded() {
        // An absent active session is not enough, as that also holds before a run begins. The
        // newest recent run must be in a finished state too, because the test goes on to read its
        // id from the front of that list.
        const auto ended = [&] {
            return controller().state().session && !controller().activeSession() &&
                   !controller().state().recentRuns.empty() &&
                   persistence::isFinished(controller().state().recentRuns.front().status);
        };
        QEventLoop loop;
        const auto connection =
            QObject::connect(&controller(), &AgentsController::changed, &loop, [&] {
                if (ended()) {
                    loop.quit();
                }
            });
        // Bounds the wait: after 30 seconds the loop quits anyway and the closing assertion
        // reports the run as not ended.
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
        // The run may already be over, in which case no further change signal need come and the
        // loop would sit until the timeout.
        if (!ended()) {
            loop.exec();
        }
        QObject::disconnect(connection);
        ASSERT_TRUE(ended());
    }
};

TEST_P(AgentsWireRun, AToolCallAndItsAnswerAreStoredWithTheirCost) {
    const WireFormat &format = GetParam();
    // One reply per turn, in order: the first request gets the tool call, the second the answer.
    server().on("POST", format.path,
                {WireReply::events(format.toolTurn), WireReply::events(format.answerTurn)});
    offer(format);
    await(controller().load());

    auto profile = agents::testing::profileWith({"calculator"});
    profile.model = core::ModelRef(format.provider, format.model);
    ASSERT_TRUE(await(controller().start(profile, "Multiply six by seven.")));
    waitUntilEnded();

    // Read back from the store by id, so the checks below cover what was persisted and not just
    // what the controller shows.
    const auto run = *persistence::agentRun(*store, controller().state().recentRuns.front().id);
    EXPECT_EQ(run.status, AgentRunStatus::completed) << run.error.value_or("");
    EXPECT_EQ(run.result, "The answer is 42.");
    EXPECT_EQ(run.usage.inputTokens, 300);
    EXPECT_EQ(run.usage.outputTokens, 30);
    ASSERT_TRUE(run.costUSD);
    EXPECT_NEAR(*run.costUSD, expectedCost, 1e-12);

    const auto steps = persistence::agentSteps(*store, run.id);
    const auto call = std::ranges::find_if(steps, [](const auto &step) {
        return step.kind == AgentStepKind::toolCall && step.toolName == "calculator";
    });
    ASSERT_NE(call, steps.end());
    EXPECT_EQ(call->input(), core::JSONValue::object({{"expression", "6*7"}}));
    ASSERT_TRUE(call->outputJSON);
    // The arguments hold just 6*7, so 42 in the output shows that the calculator really ran.
    EXPECT_NE(call->outputJSON->find("42"), std::string::npos) << *call->outputJSON;
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back().kind, AgentStepKind::final);
    ASSERT_TRUE(steps.back().costUSD);
    // The final step carries the cost of the whole run, $0.00135, not the $0.00075 of its own
    // turn.
    EXPECT_NEAR(*steps.back().costUSD, expectedCost, 1e-12);

    // The answer's turn carried the call and its result back in the vendor's own form.
    const auto received = server().received();
    ASSERT_EQ(received.size(), 2U);
    for (const auto &request : received) {
        EXPECT_EQ(request.path, format.path);
        EXPECT_EQ(request.header(format.keyHeader), format.keyValue);
    }
    EXPECT_EQ(received[0].body.find(format.replayedCall), std::string::npos);
    EXPECT_NE(received[1].body.find(format.replayedCall), std::string::npos) << received[1].body;
    EXPECT_NE(received[1].body.find("42"), std::string::npos);
}

// The last argument turns each format's name into the test's suffix, so names must be unique and
// made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Formats, AgentsWireRun,
    ::testing::Values(WireFormat{"chatCompletions", core::ProviderKind::mistral, "mistral-test",
                                 "/v1/chat/completions", "Authorization", "Bearer wire-key",
                                 chatToolTurn, chatAnswerTurn, "call_1"},
                      WireFormat{"messages", core::ProviderKind::anthropic, "claude-test",
                                 "/v1/messages", "x-api-key", "wire-key", messagesToolTurn,
                                 messagesAnswerTurn, "toolu_1"}),
    [](const ::testing::TestParamInfo<WireFormat> &c) { return std::string(c.param.name); });

} // namespace agentsWireRunTests
} // namespace
} // namespace zorva::ui
