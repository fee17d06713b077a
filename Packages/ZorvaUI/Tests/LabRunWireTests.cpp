// Measured runs end to end on the application model: each goes through the registry's real
// adapter of its wire format to a vendor stand-in on 127.0.0.1, with the request log written by
// the real sink, or through the on-device engine on a tiny scripted model.
#include "AdapterTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "LocalModelsTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace labRunWireTests {

using core::ModelRef;
using core::ProviderKind;
using core::ZorvaError;
using Phase = LabRunPhase;
using testsupport::WireReply;

// Builds one server-sent event, ended by its blank line. Both arguments are pasted in as raw JSON,
// so a string must bring its own quotes: "\"stop\"" gives "finish_reason":"stop", while the
// default gives a bare null.
std::string chatChunk(const std::string &delta, const std::string &finish = "null") {
    return R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,)"
           R"("model":"mistral-test-2512","provider":"Backend One",)"
           R"("choices":[{"index":0,"delta":)" +
           delta + R"(,"finish_reason":)" + finish + "}]}\n\n";
}
// The stream's tail: a chunk with no choices that carries only the token counts, then the [DONE]
// marker. Its 100 and 20 are the figures the cases using chatPieces expect as their usage.
const std::string chatUsage =
    R"(data: {"id":"c1","object":"chat.completion.chunk","created":1,"model":"mistral-test-2512",)"
    R"("choices":[],"usage":{"prompt_tokens":100,"completion_tokens":20,"total_tokens":120}})"
    "\n\ndata: [DONE]\n\n";

std::string messagesEvent(const std::string &type, const std::string &data) {
    return "event: " + type + "\ndata: " + data + "\n\n";
}
// The text goes into a JSON string unescaped, so it must hold no quotes, backslashes or line
// breaks.
std::string messagesDelta(const std::string &text) {
    return messagesEvent("content_block_delta",
                         R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta",)"
                         R"("text":")" +
                             text + R"("}})");
}

// Carries no finish reason, so a stream made only of these ends without the model having said it
// was done; the cutShort case rests on that.
std::string geminiChunk(const std::string &text) {
    return R"(data: {"candidates":[{"content":{"parts":[{"text":")" + text +
           R"("}],"role":"model"},"index":0}],"modelVersion":"gemini-test-001"})"
           "\n\n";
}

// Split inside the word, so the run has to join text from two separate writes: "Bon" and "jour."
// make "Bonjour.". It copies chatUsage while being initialised and must stay below it, since
// objects at namespace scope are initialised in the order they are defined.
const std::vector<std::string> chatPieces{chatChunk(R"({"role":"assistant","content":"Bon"})"),
                                          chatChunk(R"({"content":"jour."})") +
                                              chatChunk("{}", "\"stop\"") + chatUsage};

// One run, what its stand-in sends, and what the run must end with.
struct Case {
    const char *name;
    ProviderKind provider;
    const char *model;
    // Differs from case to case, because the fixture registers the replies of all cases on one
    // server by method and path.
    const char *path;
    // Given out in order, one for each request: two entries mean that the run is expected to send
    // its request twice.
    std::vector<WireReply> replies;
    Phase phase = Phase::done;
    const char *text = "";
    // When set, the test checks the error and leaves the case there, so usage, reportedModel,
    // servedBy and priced are not compared for it.
    std::optional<ZorvaError::Case> error = std::nullopt;
    std::optional<core::TokenUsage> usage = std::nullopt;
    // Left empty, this and servedBy still assert something: the run must then report no such
    // value.
    std::optional<const char *> reportedModel = std::nullopt;
    std::optional<const char *> servedBy = std::nullopt;
    // The status of the request log's row that gave the run its figures.
    std::optional<std::int64_t> httpStatus = 200;
    // Does two jobs: the fixture gives the model a price, and the test expects a cost estimated
    // from usage instead of one marked unavailable.
    bool priced = false;
};

// Keeps whatever else an event-stream reply carries and replaces only its body, so that the body
// goes out in the given pieces.
WireReply streamed(std::vector<std::string> pieces) {
    WireReply reply = WireReply::events("");
    reply.pieces = std::move(pieces);
    return reply;
}

// One table feeds both the fixture, which registers replies and models from it, and the test that
// runs it, so a new case needs no other edit. Some expectations are less plain than they look. In
// "messages" the output count goes from 1 to 12 and the expected usage is 12, not 13: the later
// count replaces the earlier one. In "refusedKey" the status is 400, yet the error must be
// unauthorized. "cutShort" fails although its status is 200.
const std::vector<Case> &cases() {
    static const std::vector<Case> table{
        {.name = "chatCompletions",
         .provider = ProviderKind::mistral,
         .model = "mistral-test",
         .path = "/v1/chat/completions",
         .replies = {streamed(chatPieces)},
         .text = "Bonjour.",
         .usage = core::TokenUsage(100, 20),
         .reportedModel = "mistral-test-2512",
         .servedBy = "Backend One",
         .priced = true},
        {.name = "messages",
         .provider = ProviderKind::anthropic,
         .model = "claude-test",
         .path = "/v1/messages",
         .replies = {streamed(
             {messagesEvent("message_start",
                            R"({"type":"message_start","message":{"id":"msg_1",)"
                            R"("type":"message","role":"assistant","model":"claude-test-1",)"
                            R"("content":[],"stop_reason":null,"stop_sequence":null,)"
                            R"("usage":{"input_tokens":60,"output_tokens":1}}})") +
                  messagesEvent("content_block_start",
                                R"({"type":"content_block_start","index":0,)"
                                R"("content_block":{"type":"text","text":""}})") +
                  messagesDelta("Hel"),
              messagesDelta("lo.") +
                  messagesEvent("content_block_stop",
                                R"({"type":"content_block_stop","index":0})") +
                  messagesEvent("message_delta",
                                R"({"type":"message_delta","delta":{"stop_reason":)"
                                R"("end_turn","stop_sequence":null},)"
                                R"("usage":{"output_tokens":12}})") +
                  messagesEvent("message_stop", R"({"type":"message_stop"})")})},
         .text = "Hello.",
         .usage = core::TokenUsage(60, 12),
         .reportedModel = "claude-test-1"},
        // A rate limit with no wait asked for, then the answer: the retry's row gives the figures.
        {.name = "limitedThenAnswered",
         .provider = ProviderKind::deepSeek,
         .model = "deepseek-test",
         .path = "/chat/completions",
         .replies = {WireReply{.status = 429,
                               .headers = {{"retry-after", "0"}},
                               .pieces = {R"({"error":{"message":"slow down"}})"}},
                     streamed(chatPieces)},
         .text = "Bonjour.",
         .usage = core::TokenUsage(100, 20),
         .reportedModel = "mistral-test-2512",
         .servedBy = "Backend One"},
        {.name = "refusedKey",
         .provider = ProviderKind::google,
         .model = "gemini-refused",
         .path = "/v1beta/models/gemini-refused:streamGenerateContent",
         .replies = {WireReply::json(testsupport::fixture("gemini-error-key.json"), 400)},
         .phase = Phase::failed,
         .error = ZorvaError::Case::unauthorized,
         .httpStatus = 400},
        // Breaks off in the middle of its text: failed, the text kept.
        {.name = "cutShort",
         .provider = ProviderKind::google,
         .model = "gemini-cut",
         .path = "/v1beta/models/gemini-cut:streamGenerateContent",
         .replies = {streamed({geminiChunk("Half an ans")})},
         .phase = Phase::failed,
         .text = "Half an ans",
         .error = ZorvaError::Case::network},
    };
    return table;
}

constexpr const char *onDeviceModel = "looping";

using testsupport::WireStandIn;

// WireStandIn is listed first, so it is constructed before AppModelFixture, whose constructor
// arguments read the server's address, and is destroyed after it.
class LabRunWire : protected WireStandIn, public testing::AppModelFixture {
protected:
    // Prepares everything the cases need before a run starts: the replies on the server, and a
    // library entry and a key for each provider. The in-memory credential store keeps the keys out
    // of the system's own.
    LabRunWire()
        : testing::AppModelFixture(
              local::ModelSourcePolicy::mirrorOnly, {},
              std::make_shared<core::InMemoryCredentialStore>(),
              std::make_shared<testsupport::StandInTransport>(WireStandIn::server.url("")),
              std::nullopt, nullptr, true) {
        // Models are gathered by provider first because the update below assigns a provider's
        // whole list. Google has two cases, and setting them one at a time would leave only
        // gemini-cut in the library.
        std::map<ProviderKind, std::vector<core::ModelInfo>> byProvider;
        for (const auto &run : cases()) {
            WireStandIn::server.on("POST", run.path, run.replies);
            core::ModelInfo info{.ref = ModelRef(run.provider, run.model),
                                 .displayName = std::string(run.name) + " model",
                                 .contextLength = 32'000,
                                 .source = core::MetadataSource::unknown()};
            if (run.priced) {
                info.pricing = core::Pricing{.inputPerMTok = 3, .outputPerMTok = 15};
            }
            byProvider[run.provider].push_back(std::move(info));
        }
        for (const auto &[provider, models] : byProvider) {
            LibraryAccess::updateProvider(model->library(), provider, [&](ProviderState &state) {
                state.hasKey = true;
                state.models = models;
            });
            model->credentials()->setSecret("wire-key",
                                            core::CredentialAccount::provider(provider));
        }
        // Made last, so that the library and the keys are already in place when the controller
        // first sees the model.
        controller = std::make_unique<LabRunController>(*model);
    }
    // Lets go of the controller while the application model it was built on still exists; the base
    // fixtures are torn down after this body.
    ~LabRunWire() override { controller.reset(); }

    // Runs the event loop until the run has left the running phase, for 30 seconds at most. Any
    // other phase counts as ended, even one left by an earlier run, so call it only once run() has
    // put the controller into running.
    bool ended() {
        return QTest::qWaitFor([&] { return controller->state().phase != Phase::running; }, 30'000);
    }

    std::unique_ptr<LabRunController> controller;
};

// All cases go through the same controller one after another, which also checks that a run clears
// what the last one left: "refusedKey" expects empty text straight after a run that ended with
// "Bonjour.".
TEST_F(LabRunWire, EachWireFormatEndsWithWhatItsServerSentAndTheLogsFigures) {
    for (const auto &run : cases()) {
        SCOPED_TRACE(run.name);
        const ModelRef ref(run.provider, run.model);
        controller->run(ref, "Be brief.", "Say hello.", {}, persistence::UsageOrigin::benchmark);
        // A failed assertion here leaves the whole test, so the cases after it are not run.
        ASSERT_TRUE(ended());
        const LabRunState &state = controller->state();
        EXPECT_EQ(state.phase, run.phase);
        EXPECT_EQ(state.text, run.text);
        EXPECT_FALSE(state.isLoadingModel);
        EXPECT_EQ(state.httpStatus, run.httpStatus);
        // Holds for the failed cases too: the refused key was answered with a 400 and the cut
        // stream with a 200, so headers arrived in both.
        EXPECT_TRUE(state.timeToHeaders.has_value());
        if (state.timeToHeaders) {
            EXPECT_GE(*state.timeToHeaders, 0.0);
        }
        const LabRunContent content = labRunContent(state, true, true);
        if (run.error) {
            ASSERT_TRUE(state.error);
            EXPECT_EQ(state.error->errorCase(), *run.error) << state.error->message();
            EXPECT_EQ(state.stopReason, core::StopReason::error);
            ASSERT_TRUE(content.error);
            // Of the two failing cases, only the refused key should offer the way to the models;
            // the broken connection should not.
            EXPECT_EQ(content.error->opensModels, *run.error == ZorvaError::Case::unauthorized);
            continue;
        }
        EXPECT_EQ(state.error, std::nullopt);
        EXPECT_EQ(state.stopReason, core::StopReason::endOfTurn);
        EXPECT_EQ(state.usage, run.usage);
        ASSERT_TRUE(state.start);
        EXPECT_EQ(state.start->reportedModel, run.reportedModel
                                                  ? std::optional<std::string>(*run.reportedModel)
                                                  : std::nullopt);
        EXPECT_EQ(state.start->servedBy,
                  run.servedBy ? std::optional<std::string>(*run.servedBy) : std::nullopt);
        // A cost is present even for a model without a price. Its basis, not its absence, says
        // that no amount could be worked out.
        ASSERT_TRUE(state.cost);
        EXPECT_EQ(state.cost->basis, run.priced ? core::CostEstimate::Basis::estimatedFromUsage
                                                : core::CostEstimate::Basis::unavailable);
        EXPECT_FALSE(content.error);
    }
}

// The real engine on a model that never stops: loading shows until its first text, and a stop
// mid-answer ends the run stopped with what it had said.
TEST_F(LabRunWire, AnOnDeviceRunLoadsItsModelThenStopsMidAnswer) {
    // The five pieces spell "tick " one character at a time and the model keeps repeating them, so
    // the run can end only by being stopped.
    testing::installServed(data / "Models",
                           testing::scriptedCard(onDeviceModel, data / "Scratch",
                                                 {"t", "i", "c", "k", " "}, 'a', true));
    // The start has to finish before the run, since it is what brings the installed model into the
    // library; the next assertion makes a failure there show up as such.
    testing::await(model->local().start(model->library()));
    const ModelRef ref(ProviderKind::mlx, onDeviceModel);
    ASSERT_TRUE(std::ranges::any_of(model->library().localModels(),
                                    [&](const auto &info) { return info.ref == ref; }));
    // The state holds only its latest values, so each change is noted here as a pair of loading
    // flag and text, to check afterwards the order in which they appeared.
    std::vector<std::pair<bool, std::string>> seen;
    QObject::connect(controller.get(), &LabRunController::changed, [&] {
        seen.emplace_back(controller->state().isLoadingModel, controller->state().text);
    });
    controller->run(ref, "", "Count.", {}, persistence::UsageOrigin::benchmark);
    // More than 40 characters means the ninth "tick " has begun, so the stop lands in the middle
    // of an answer and not during loading.
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->state().text.size() > 40; }, 30'000));
    controller->stop();
    ASSERT_TRUE(ended());
    const LabRunState &state = controller->state();
    EXPECT_EQ(state.phase, Phase::stopped);
    EXPECT_EQ(state.stopReason, core::StopReason::cancelled);
    // Tests only how the text begins, as its length depends on when the stop took effect.
    EXPECT_EQ(state.text.rfind("tick tick ", 0), 0U) << state.text;
    EXPECT_FALSE(state.isLoadingModel);
    // No request is sent for an on-device run, so there is no status to report.
    EXPECT_EQ(state.httpStatus, std::nullopt);
    // Loading was shown before any text, and never once text had come.
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(
        std::ranges::any_of(seen, [](const auto &s) { return s.first && s.second.empty(); }));
    EXPECT_TRUE(
        std::ranges::none_of(seen, [](const auto &s) { return s.first && !s.second.empty(); }));
    // What the engine generated is counted, each letter a token, and kept in the usage row.
    ASSERT_TRUE(state.usage);
    // At least, not exactly: tokens may have been generated that had not reached the text when the
    // run stopped. With 45 characters shown, 45 or more must be counted, and a missing count fails
    // as 0.
    EXPECT_GE(state.usage->outputTokens.value_or(0), static_cast<std::int64_t>(state.text.size()));
    const auto rows = persistence::usageRecords(*store, std::nullopt, std::nullopt, std::nullopt);
    // Exactly one row: a stopped run is recorded too, and only once. The check also guards the
    // access to rows[0] below.
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].origin, persistence::UsageOrigin::benchmark);
    EXPECT_EQ(rows[0].outputTokens, state.usage->outputTokens);
}

} // namespace labRunWireTests
} // namespace
} // namespace zorva::ui
