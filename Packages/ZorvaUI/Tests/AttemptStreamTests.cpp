// The second half of an attempt: the request through the real orchestrator and the registry's
// chat-completions adapter for a custom endpoint, against a stand-in server on 127.0.0.1 that
// replays recorded chunks; the clock moves only when the test moves it.

#include "AttemptTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Budget/UsageAccounting.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace zorva::ui {
namespace {
namespace attemptStreamTests {

using core::ModelRef;
using core::ProviderKind;
using core::ZorvaError;
using persistence::MessageStatus;
using testsupport::WireReply;
using namespace std::chrono_literals;

constexpr const char *completionsPath = "/v1/chat/completions";

// One streamed chunk as the recorded endpoint stream writes them.
std::string chunk(const std::string &content) {
    return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1755000000,)"
           R"("model":"llama3.1:8b","choices":[{"index":0,"delta":{"content":")" +
           content + R"("},"finish_reason":null}]})" + "\n\n";
}

// The recorded stream's end: a finishing chunk, the usage chunk and the end marker.
std::string ending() {
    return R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1755000000,)"
           R"("model":"llama3.1:8b","choices":[{"index":0,"delta":{},"finish_reason":"stop"}]})"
           "\n\n"
           R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1755000000,)"
           R"("model":"llama3.1:8b","choices":[],"usage":{"prompt_tokens":5,)"
           R"("completion_tokens":2,"total_tokens":7}})"
           "\n\ndata: [DONE]\n\n";
}

WireReply pieces(std::vector<std::string> parts) {
    WireReply reply;
    reply.contentType = "text/event-stream";
    reply.pieces = std::move(parts);
    return reply;
}

class AttemptStream : public ::testing::Test {
protected:
    void SetUp() override {
        server.start();
        persistence::appendUserMessage(*store, conversation.id, "Say hello", {}, std::nullopt,
                                       core::now());
        assistantID = persistence::beginAssistantMessage(*store, conversation.id, model,
                                                         std::nullopt, core::now())
                          .id;
    }

    AttemptInput input() {
        const core::EndpointProfile endpoint{"E1", "Home", server.url("/v1"), std::nullopt,
                                             true, {},     core::now()};
        auto resolve = [credentials = credentials, transport = transport,
                        endpoint](const ModelRef &ref, std::stop_token) {
            return std::shared_ptr<const core::ChatProvider>(
                providers::makeProvider(ref, credentials, {endpoint}, transport, nullptr));
        };
        return AttemptInput{
            .conversation = conversation,
            .messages = {},
            .promptPath = {},
            .attachments = {},
            .project = std::nullopt,
            .store = store,
            .orchestrator = core::InferenceOrchestrator(
                0, [](double, std::stop_token) {}, std::move(resolve)),
            .assistantID = assistantID,
            .model = model,
            .info = info,
            .providerName = {},
            .localContextLimit = {},
            .uploadConsent = {},
            .clock = clock.function(),
        };
    }
    [[nodiscard]] std::string storedText() {
        return persistence::message(*store, assistantID)->completion.text;
    }
    // Polls the store until the answer holds `text` (at most a minute).
    bool storedTextBecomes(const std::string &text) {
        for (int i = 0; i < 6'000; ++i) {
            if (storedText() == text) {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    testsupport::WireServer server;
    std::shared_ptr<persistence::ZorvaStore> store = testing::attemptStore();
    ModelRef model{ProviderKind::custom, "llama3.1:8b", "E1"};
    std::optional<core::ModelInfo> info;
    persistence::ConversationRecord conversation = testing::newConversation(*store, model);
    std::shared_ptr<core::CredentialStore> credentials =
        std::make_shared<core::InMemoryCredentialStore>();
    std::shared_ptr<core::HTTPTransport> transport = std::make_shared<core::URLSessionTransport>();
    std::string assistantID;
    testing::AttemptClock clock;
    testing::RecordingSink sink;
};

// Deltas that come at one instant are shown and stored once, with the first of them; the rest
// reaches the store only with the completion.
TEST_F(AttemptStream, ABurstIsShownAndStoredOnceAndPricedFromTheUsage) {
    server.on("POST", completionsPath,
              {WireReply::events(testsupport::fixture("custom/stream.sse"))});
    info = core::ModelInfo{.ref = model,
                           .displayName = "Llama",
                           .source = core::MetadataSource::user(),
                           .pricing = core::Pricing{.inputPerMTok = 1.0, .outputPerMTok = 2.0}};
    const auto result = attempt(input(), sink, {});

    EXPECT_EQ(result.completion.status, MessageStatus::complete);
    EXPECT_EQ(result.completion.text, "Hello");
    EXPECT_EQ(result.completion.reportedModel, "llama3.1:8b");
    EXPECT_EQ(result.completion.stopReason, core::StopReason::endOfTurn);
    EXPECT_EQ(sink.refreshes, (std::vector<std::pair<std::string, std::string>>{{"Hel", ""}}));
    EXPECT_EQ(sink.calls, (std::vector<std::string>{"plan", "loading 0", "start", "refresh"}));
    EXPECT_EQ(storedText(), "Hel");
    EXPECT_EQ(persistence::message(*store, assistantID)->completion.status,
              MessageStatus::streaming);
    ASSERT_TRUE(result.completion.cost);
    EXPECT_EQ(result.completion.cost->basis, core::CostEstimate::Basis::estimatedFromUsage);
    EXPECT_DOUBLE_EQ(result.completion.cost->amountUSD.value_or(-1), (5 * 1.0 + 2 * 2.0) / 1e6);
    EXPECT_EQ(result.completion.timeToFirstToken, 0.0);

    const auto sent = server.received();
    ASSERT_EQ(sent.size(), 1U);
    EXPECT_NE(sent[0].body.find("Say hello"), std::string::npos);

    // A model the library does not describe has no prices.
    info.reset();
    testing::RecordingSink again;
    EXPECT_EQ(attempt(input(), again, {}).completion.cost, core::CostEstimate::unavailable);
}

TEST_F(AttemptStream, ALiveRefreshWaitsUntilItsIntervalIsExceeded) {
    struct Case {
        std::chrono::microseconds later;
        std::vector<std::string> shown;
    };
    const Case cases[] = {{40ms, {"Hel"}}, {41ms, {"Hel", "Hello"}}, {0ms, {"Hel"}}};
    for (const auto &c : cases) {
        server.on("POST", completionsPath, {pieces({chunk("Hel") + chunk("lo") + ending()})});
        clock.set(0ms);
        testing::RecordingSink paced;
        paced.onRefresh = [&](std::size_t count) {
            if (count == 1) {
                clock.set(c.later);
            }
        };
        const auto result = attempt(input(), paced, {});
        EXPECT_EQ(result.completion.text, "Hello");
        std::vector<std::string> shown;
        for (const auto &[text, reasoning] : paced.refreshes) {
            shown.push_back(text);
        }
        EXPECT_EQ(shown, c.shown) << c.later.count();
    }
}

// A model that pauses after a delta that was shown but not stored: the text is stored once its
// write interval has passed, without another delta, and not again within the next interval.
TEST_F(AttemptStream, TextThatArrivedBeforeAPauseIsStoredOnceItsIntervalHasPassed) {
    auto &resume = server.newGate();
    auto reply = pieces({chunk("Hel") + chunk("lo"), chunk("!") + ending()});
    reply.holdAfterFirst = &resume;
    server.on("POST", completionsPath, {reply});
    sink.onRefresh = [&](std::size_t count) { clock.set(count == 1 ? 50ms : 500ms); };
    std::optional<AttemptResult> result;
    std::jthread worker([&] { result = attempt(input(), sink, {}); });

    ASSERT_TRUE(sink.waitForRefreshes(2));
    EXPECT_TRUE(storedTextBecomes("Hello"));
    resume.open();
    worker.join();

    ASSERT_TRUE(result);
    EXPECT_EQ(result->completion.status, MessageStatus::complete);
    EXPECT_EQ(result->completion.text, "Hello!");
    EXPECT_EQ(sink.refreshes.size(), 3U); // "!" came 0.45 s after the last refresh
    EXPECT_EQ(storedText(), "Hello");     // but within the write interval
}

// A model that pauses after a delta that came within the live interval: the text is shown once
// the interval has passed, without another delta.
TEST_F(AttemptStream, TextThatArrivedBeforeAPauseIsShownOnceItsIntervalHasPassed) {
    auto &resume = server.newGate();
    auto reply = pieces({chunk("Hel") + chunk("lo"), chunk("!") + ending()});
    reply.holdAfterFirst = &resume;
    server.on("POST", completionsPath, {reply});
    // "lo" comes 10 ms after the first refresh; the clock's reads after that tell when the
    // loop has taken it and waits again.
    std::atomic<int> readsAfterFirst = 0;
    sink.onRefresh = [&](std::size_t count) {
        if (count == 1) {
            clock.set(10ms);
            readsAfterFirst = 0;
        }
    };
    AttemptInput paced = input();
    paced.clock = [&] {
        ++readsAfterFirst;
        return clock.now();
    };
    std::optional<AttemptResult> result;
    std::jthread worker([&] { result = attempt(paced, sink, {}); });

    ASSERT_TRUE(sink.waitForRefreshes(1));
    for (int i = 0; i < 6'000 && readsAfterFirst < 12; ++i) {
        std::this_thread::sleep_for(10ms);
    }
    ASSERT_GE(readsAfterFirst, 12);
    EXPECT_EQ(sink.refreshes.size(), 1U);
    clock.set(51ms);
    ASSERT_TRUE(sink.waitForRefreshes(2));
    resume.open();
    worker.join();

    ASSERT_TRUE(result);
    EXPECT_EQ(result->completion.text, "Hello!");
    std::vector<std::string> shown;
    for (const auto &[text, reasoning] : sink.refreshes) {
        shown.push_back(text);
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"Hel", "Hello"})); // "!" came within the interval
}

TEST_F(AttemptStream, AStopMidStreamKeepsWhatArrivedAndClosesTheConnection) {
    auto &held = server.newGate();
    auto &gone = server.newGate();
    auto reply = pieces({chunk("Hel"), chunk("lo") + ending()});
    reply.holdAfterFirst = &held;
    reply.clientGone = &gone;
    server.on("POST", completionsPath, {reply});
    std::stop_source stop;
    std::optional<AttemptResult> result;
    std::jthread worker([&] { result = attempt(input(), sink, stop.get_token()); });

    ASSERT_TRUE(sink.waitForRefreshes(1));
    stop.request_stop();
    worker.join();
    held.open(); // the server looks for the closed connection once it may write again

    ASSERT_TRUE(result);
    EXPECT_EQ(result->completion.status, MessageStatus::stopped);
    EXPECT_EQ(result->completion.text, "Hel");
    EXPECT_EQ(result->completion.error, ZorvaError::cancelled());
    EXPECT_EQ(result->completion.stopReason, core::StopReason::cancelled);
    EXPECT_TRUE(gone.wait());
    EXPECT_EQ(storedText(), "Hel");
}

// A body cut short and a refused key.
TEST_F(AttemptStream, FailuresOfTheProviderEndTheAttempt) {
    server.on("POST", completionsPath, {pieces({chunk("Hel")})});
    const auto cut = attempt(input(), sink, {});
    EXPECT_EQ(cut.completion.status, MessageStatus::failed);
    EXPECT_EQ(cut.completion.text, "Hel");
    EXPECT_TRUE(cut.completion.error);

    server.on("POST", completionsPath,
              {WireReply::json(R"({"error":{"message":"bad key"}})", 401)});
    testing::RecordingSink second;
    const auto refused = attempt(input(), second, {});
    EXPECT_EQ(refused.completion.status, MessageStatus::failed);
    ASSERT_TRUE(refused.completion.error);
    EXPECT_EQ(refused.completion.error->errorCase(), ZorvaError::Case::unauthorized);
    EXPECT_TRUE(second.refreshes.empty());
}

// A rate limit whose retry-after the orchestrator waits out: the sink hears of the pause, that
// the provider asked for it and until when, as it starts and again as it ends.
TEST_F(AttemptStream, APauseTheProviderAskedForIsToldAsItStartsAndEnds) {
    auto limited = WireReply::json(R"({"error":{"message":"slow down"}})", 429);
    limited.headers.emplace_back("Retry-After", "20");
    server.on("POST", completionsPath, {limited, pieces({chunk("Hello") + ending()})});
    AttemptInput retried = input();
    retried.orchestrator.setMaxRetries(1);
    std::vector<double> slept;
    std::vector<std::string> callsWhileAsleep;
    retried.orchestrator.setSleep([&](double seconds, std::stop_token) {
        slept.push_back(seconds);
        callsWhileAsleep = sink.calls;
    });
    const auto before = core::now();
    const auto result = attempt(retried, sink, {});
    EXPECT_EQ(result.completion.status, MessageStatus::complete);
    EXPECT_EQ(result.completion.text, "Hello");
    EXPECT_EQ(slept, (std::vector<double>{20}));
    ASSERT_FALSE(callsWhileAsleep.empty());
    EXPECT_EQ(callsWhileAsleep.back(), "wait");
    ASSERT_EQ(sink.waits.size(), 1U);
    EXPECT_TRUE(sink.waits.front().providerAsked);
    EXPECT_GE(sink.waits.front().until, before + 20s);
    EXPECT_LE(sink.waits.front().until, core::now() + 20s);
    const auto over = std::ranges::find(sink.calls, "wait over");
    ASSERT_NE(over, sink.calls.end());
    EXPECT_EQ(std::ranges::count(sink.calls, "wait over"), 1);
    EXPECT_EQ(*(over - 1), "wait");
}

// A passing failure's back-off is a pause too, one the provider did not ask for; a stop during
// it still ends the pause.
TEST_F(AttemptStream, ABackOffIsAPauseOfTheAppsOwnAndAStopEndsIt) {
    server.on("POST", completionsPath, {WireReply::json(R"({"error":{"message":"busy"}})", 503)});
    AttemptInput retried = input();
    retried.orchestrator.setMaxRetries(1);
    retried.orchestrator.setSleep([](double, std::stop_token) { throw core::CancellationError(); });
    const auto result = attempt(retried, sink, {});
    EXPECT_EQ(result.completion.status, MessageStatus::failed);
    ASSERT_EQ(sink.waits.size(), 1U);
    EXPECT_FALSE(sink.waits.front().providerAsked);
    EXPECT_EQ(std::ranges::count(sink.calls, "wait"), 1);
    EXPECT_EQ(std::ranges::count(sink.calls, "wait over"), 1);
}

} // namespace attemptStreamTests
} // namespace
} // namespace zorva::ui
