/*
 * Drives InferenceOrchestrator with scripted providers and checks the events a consumer reads, the
 * attempts made and the waits between them. The run helper turns a list of attempts into an
 * orchestrator: the resolver hands out one script per attempt, the sleep function notes its
 * seconds instead of waiting, and the drained events come back with the calls in order. A large
 * table covers retries, backoff and malformed sequences that way. Further tests build their own
 * orchestrator to look at threads, stopping, the default sleep, copies and the wait notice.
 */
#include "ScriptedProvider.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace zorva::core {
namespace {
namespace inferenceOrchestratorTests {

using testing::fail;
using testing::Producing;
using testing::ProviderLog;
using testing::ScriptedProvider;
using testing::Step;
using testing::WaitForStop;
using E = StreamEvent;

const ModelRef model(ProviderKind::openAI, "gpt-test");
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

E start(const char *id) {
    return E::messageStarted(MessageStart{.responseID = id});
}
// What the orchestrator puts in front when a provider's first event is output or a completion
// instead of a start.
const E emptyStart = E::messageStarted(MessageStart{});
E text(const char *t) {
    return E::textDelta(t);
}
E done(StopReason reason = StopReason::endOfTurn) {
    return E::messageCompleted(reason);
}
E errorEvent(ZorvaError error) {
    return E::error(std::move(error));
}
ZorvaError violation(const char *detail) {
    return ZorvaError::protocolViolation(detail);
}
// The violation text expected when a script runs out before a completion.
const char *const endedEarly = "the stream ended without completing the message";

// One attempt: the provider's script, or a failure of resolve.
using Attempt = std::variant<std::vector<Step>, ZorvaError>;

struct Trace {
    std::vector<E> events;
    // "resolve" and "sleep <seconds>" in call order.
    std::vector<std::string> calls;
};

// Plays the attempts through a fresh orchestrator and returns what the consumer and the two
// callbacks saw. The sleep function returns at once unless sleepInstead is given, so the backoff
// cases take no real time.
Trace run(std::vector<Attempt> attempts, int maxRetries,
          InferenceOrchestrator::Sleep sleepInstead = nullptr,
          Producing producing = Producing::ownThread) {
    // Shared pointers, because the callbacks are handed to the orchestrator and run on the
    // stream's producer thread, while this function reads what they recorded.
    auto calls = std::make_shared<std::vector<std::string>>();
    auto mutex = std::make_shared<std::mutex>();
    auto next = std::make_shared<std::size_t>(0);
    const auto record = [calls, mutex](std::string call) {
        std::lock_guard lock(*mutex);
        calls->push_back(std::move(call));
    };
    InferenceOrchestrator orchestrator(
        maxRetries,
        [record, sleepInstead](double seconds, std::stop_token stop) {
            // Noted before sleepInstead runs, so a wait that throws still appears in the calls.
            record(fmt::format("sleep {}", seconds));
            if (sleepInstead) {
                sleepInstead(seconds, stop);
            }
        },
        [record, next, attempts,
         producing](const ModelRef &ref, std::stop_token) -> std::shared_ptr<const ChatProvider> {
            EXPECT_EQ(ref, model);
            record("resolve");
            // A resolve beyond the script is a failed test; throwing also keeps the index within
            // attempts.
            if (*next >= attempts.size()) {
                ADD_FAILURE() << "an attempt too many";
                throw ZorvaError::internalFailure("no more attempts");
            }
            // The index moves on for a failing resolve too, since that uses up an attempt like a
            // failing provider.
            const auto &attempt = attempts[(*next)++];
            if (const auto *failure = std::get_if<ZorvaError>(&attempt)) {
                throw *failure;
            }
            return std::make_shared<ScriptedProvider>(std::get<std::vector<Step>>(attempt),
                                                      std::make_shared<ProviderLog>(), producing);
        });
    auto stream = orchestrator.stream(GenerationRequest{.model = model, .parameters = {}});
    // Draining reads to the end of the stream before the calls are copied; the lock below is the
    // one the callbacks take.
    Trace trace{testing::drain(stream), {}};
    std::lock_guard lock(*mutex);
    trace.calls = *calls;
    return trace;
}

struct Case {
    const char *name;
    int maxRetries;
    std::vector<Attempt> attempts;
    std::vector<E> expected;
    std::vector<std::string> calls;
};

// One resolve comes first and one follows each wait: the sleeps 1 and 2 give resolve, sleep 1,
// resolve, sleep 2, resolve. An empty list means a single attempt.
std::vector<std::string> attemptsWithSleeps(std::initializer_list<const char *> sleeps) {
    std::vector<std::string> calls{"resolve"};
    for (const char *seconds : sleeps) {
        calls.push_back(std::string("sleep ") + seconds);
        calls.emplace_back("resolve");
    }
    return calls;
}

const std::vector<std::string> once = attemptsWithSleeps({});

// A failure on the first attempt followed by a good second attempt.
Case retriedAfter(const char *name, ZorvaError failure, const char *seconds) {
    // The failed first attempt leaves no trace in the events. The second sends a completion alone,
    // so an empty start precedes it.
    return {name,
            1,
            {std::vector<Step>{fail(failure)}, std::vector<Step>{done()}},
            {emptyStart, done()},
            attemptsWithSleeps({seconds})};
}
// One retry is allowed, so the kind of failure, not the limit, must be what prevents it. A second
// attempt would also find no script and fail in run.
Case notRetried(const char *name, ZorvaError failure) {
    return {name, 1, {std::vector<Step>{fail(failure)}}, {errorEvent(failure)}, once};
}

// A start is held back until something follows it, so a failure before then can be retried and the
// abandoned attempt's start dropped. Once text or usage is out, a second attempt would add its
// output to what the consumer has already read, so the failure ends the stream.
TEST(InferenceOrchestrator, SequencesAndRetries) {
    const auto overloaded = ZorvaError::overloaded();
    const auto network = ZorvaError::network("The connection was lost.");
    const E call = E::toolCallStarted("abc", "lookup");
    // Backoff doubles from 1 second and stops at 8, so five retries wait 1, 2, 4, 8 and 8. A
    // retry-after value replaces it up to 20 seconds; 21 is final and -3 waits 0. Failures of
    // resolve are judged too: a network failure is retried, a missing credential is not. A
    // completion, a provider's own error event or a rejected event ends the stream, and what the
    // script sends later is ignored. An open tool call is a violation under a toolCalls stop but
    // allowed under maxTokens.
    const std::vector<Case> cases = {
        {"completion only gets an empty start",
         1,
         {std::vector<Step>{done()}},
         {emptyStart, done()},
         once},
        {"a start, then overloaded: the second attempt's events only",
         1,
         {std::vector<Step>{start("first"), fail(overloaded)},
          std::vector<Step>{start("second"), text("hi"), done()}},
         {start("second"), text("hi"), done()},
         attemptsWithSleeps({"1"})},
        {"text, then a network failure: no second attempt",
         1,
         {std::vector<Step>{start("a"), text("hi"), fail(network)}},
         {start("a"), text("hi"), errorEvent(network)},
         once},
        {"usage counts as output",
         1,
         {std::vector<Step>{start("a"), E::usage(TokenUsage(5)), fail(overloaded)}},
         {start("a"), E::usage(TokenUsage(5)), errorEvent(overloaded)},
         once},
        retriedAfter("retry-after 20 waits 20", ZorvaError::rateLimited(20.0), "20"),
        notRetried("retry-after 21", ZorvaError::rateLimited(21.0)),
        notRetried("retry-after a day", ZorvaError::rateLimited(86'400.0)),
        notRetried("retry-after more than a day", ZorvaError::rateLimited(1e9)),
        notRetried("retry-after infinite", ZorvaError::rateLimited(inf)),
        retriedAfter("negative retry-after retries at once", ZorvaError::rateLimited(-3.0), "0"),
        retriedAfter("rate limited without retry-after", ZorvaError::rateLimited(), "1"),
        retriedAfter("server 503", ZorvaError::server(503), "1"),
        retriedAfter("server 500", ZorvaError::server(500, "oops"), "1"),
        retriedAfter("network", network, "1"),
        notRetried("server 499", ZorvaError::server(499)),
        notRetried("timeout", ZorvaError::timeout()),
        notRetried("a protocol violation thrown by the provider", violation("bad frame")),
        {"maxRetries 0", 0, {std::vector<Step>{fail(overloaded)}}, {errorEvent(overloaded)}, once},
        {"maxRetries 3 waits 1, 2, 4",
         3,
         {std::vector<Step>{fail(overloaded)}, std::vector<Step>{fail(overloaded)},
          std::vector<Step>{fail(overloaded)}, std::vector<Step>{start("a"), fail(overloaded)}},
         {start("a"), errorEvent(overloaded)},
         attemptsWithSleeps({"1", "2", "4"})},
        {"backoff stops growing at 8",
         5,
         {std::vector<Step>{fail(overloaded)}, std::vector<Step>{fail(overloaded)},
          std::vector<Step>{fail(overloaded)}, std::vector<Step>{fail(overloaded)},
          std::vector<Step>{fail(overloaded)}, std::vector<Step>{done()}},
         {emptyStart, done()},
         attemptsWithSleeps({"1", "2", "4", "8", "8"})},
        {"resolve without a key",
         1,
         {ZorvaError::missingCredential(ProviderKind::anthropic)},
         {errorEvent(ZorvaError::missingCredential(ProviderKind::anthropic))},
         once},
        {"resolve fails transiently",
         1,
         {network, std::vector<Step>{done()}},
         {emptyStart, done()},
         attemptsWithSleeps({"1"})},
        {"a start alone",
         1,
         {std::vector<Step>{start("a")}},
         {start("a"), errorEvent(violation(endedEarly))},
         once},
        {"nothing at all", 1, {std::vector<Step>{}}, {errorEvent(violation(endedEarly))}, once},
        {"usage after the completion is never read",
         1,
         {std::vector<Step>{done(), E::usage(TokenUsage(1, 2))}},
         {emptyStart, done()},
         once},
        {"a provider still sending after the completion is stopped",
         1,
         {std::vector<Step>{done(), WaitForStop{std::make_exception_ptr(network)}}},
         {emptyStart, done()},
         once},
        {"a second start is dropped",
         1,
         {std::vector<Step>{start("a"), text("x"), start("b"), done()}},
         {start("a"), text("x"), done()},
         once},
        {"the provider's error event passes unchanged and is final",
         1,
         {std::vector<Step>{start("a"), errorEvent(overloaded), text("late")}},
         {start("a"), errorEvent(overloaded)},
         once},
        {"arguments for a call never started",
         1,
         {std::vector<Step>{start("a"), E::toolCallDelta("abc", "{")}},
         {start("a"), errorEvent(violation("arguments for a tool call that was never started"))},
         once},
        {"a rejected event wins over the provider's failure after it",
         1,
         {std::vector<Step>{start("a"), E::toolCallDelta("abc", "{"), fail(overloaded)}},
         {start("a"), errorEvent(violation("arguments for a tool call that was never started"))},
         once},
        {"a provider still sending after a rejected event is stopped",
         1,
         {std::vector<Step>{start("a"), E::toolCallDelta("abc", "{"), WaitForStop{}}},
         {start("a"), errorEvent(violation("arguments for a tool call that was never started"))},
         once},
        {"a call started twice",
         1,
         {std::vector<Step>{call, call}},
         {emptyStart, call, errorEvent(violation("tool call abc started twice"))},
         once},
        {"tool-calls stop with a call open",
         1,
         {std::vector<Step>{call, done(StopReason::toolCalls)}},
         {emptyStart, call,
          errorEvent(violation("the message ended with an unfinished tool call"))},
         once},
        {"output-limit stop with a call open",
         1,
         {std::vector<Step>{call, done(StopReason::maxTokens)}},
         {emptyStart, call, done(StopReason::maxTokens)},
         once},
        {"a whole tool call",
         1,
         {std::vector<Step>{call, E::toolCallDelta("abc", "{}"),
                            E::toolCallCompleted(ToolCall{.id = "abc", .name = "lookup"}),
                            done(StopReason::toolCalls)}},
         {emptyStart, call, E::toolCallDelta("abc", "{}"),
          E::toolCallCompleted(ToolCall{.id = "abc", .name = "lookup"}),
          done(StopReason::toolCalls)},
         once},
        {"a held start goes out before an error that is not retried",
         1,
         {std::vector<Step>{start("a"), fail(ZorvaError::timeout())}},
         {start("a"), errorEvent(ZorvaError::timeout())},
         once},
        {"a foreign failure is wrapped",
         1,
         {std::vector<Step>{fail(std::runtime_error("disk on fire"))}},
         {errorEvent(ZorvaError::internalFailure("disk on fire"))},
         once},
        {"a cancellation failure without a stop is cancelled and final",
         1,
         {std::vector<Step>{fail(CancellationError())}},
         {errorEvent(ZorvaError::cancelled())},
         once},
    };
    // The events and calls must not depend on whether the provider sends from its own thread or in
    // place.
    for (const Producing producing : {Producing::ownThread, Producing::inPlace}) {
        for (const auto &c : cases) {
            SCOPED_TRACE(fmt::format("{} ({})", c.name,
                                     producing == Producing::inPlace ? "in place" : "own thread"));
            const auto trace = run(c.attempts, c.maxRetries, nullptr, producing);
            EXPECT_EQ(trace.events, c.expected);
            EXPECT_EQ(trace.calls, c.calls);
        }
    }

    // Not a number equals nothing, itself included, so this one is checked by hand.
    const auto trace = run({std::vector<Step>{fail(ZorvaError::rateLimited(nan))}}, 1);
    // A retry-after that is not a number is treated as final: one resolve and no wait.
    EXPECT_EQ(trace.calls, once);
    ASSERT_EQ(trace.events.size(), 1U);
    const auto *error = trace.events.front().as<E::Error>();
    // Stops here on a null pointer, which the next lines would follow.
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->error.errorCase(), ZorvaError::Case::rateLimited);
    // The fallback of 0 makes a missing value fail too, since 0 is a number.
    EXPECT_TRUE(std::isnan(error->error.retryAfter().value_or(0)));
}

TEST(InferenceOrchestrator, AFailedWaitReportsTheFailureThatCausedTheRetry) {
    // The wait throws after the first attempt's start was held back. The consumer gets that start
    // and the overloaded failure, while the text "no" from the wait is not passed on.
    const auto trace = run({std::vector<Step>{start("a"), fail(ZorvaError::overloaded("busy"))}}, 1,
                           [](double, std::stop_token) { throw std::runtime_error("no"); });
    EXPECT_EQ(trace.events,
              (std::vector<E>{start("a"), errorEvent(ZorvaError::overloaded("busy"))}));
    // The wait was begun, but no second resolve follows it.
    EXPECT_EQ(trace.calls, (std::vector<std::string>{"resolve", "sleep 1"}));
}

TEST(InferenceOrchestrator, HandsTheRequestToTheProviderUnchanged) {
    const auto log = std::make_shared<ProviderLog>();
    const GenerationRequest request{
        .model = model,
        .system = "Be brief.",
        .messages = {PromptMessage::user("Hi")},
        .parameters = GenerationParameters{.temperature = 0.5, .stop = {"END"}},
        .sessionKey = "conversation-1",
    };
    const InferenceOrchestrator orchestrator(0, [log](const ModelRef &, std::stop_token) {
        return std::make_shared<ScriptedProvider>(std::vector<Step>{done()}, log);
    });
    auto stream = orchestrator.stream(request);
    // The script's completion and the start added before it.
    EXPECT_EQ(testing::drain(stream).size(), 2U);
    // Calling front on an empty list is undefined, so this check has to stop the test.
    ASSERT_EQ(log->requests.size(), 1U);
    EXPECT_EQ(log->requests.front(), request);
}

// A provider produces on the stream's one producer thread, the one that resolved it.
TEST(InferenceOrchestrator, TheProviderProducesOnTheStreamsOwnThread) {
    // Both keep the default id, which belongs to no running thread, until the callbacks write
    // them.
    std::thread::id resolvedOn;
    std::thread::id producedOn;
    // Sends from within stream itself, with no thread of its own, and notes the id it runs on
    // through a reference to the test's variable.
    class Recording final : public ChatProvider {
    public:
        explicit Recording(std::thread::id &producedOn)
            : m_producedOn(producedOn) {}
        [[nodiscard]] ProviderKind kind() const override { return ProviderKind::openAI; }
        [[nodiscard]] std::vector<ModelInfo> listModels(std::stop_token) const override {
            return {};
        }
        [[nodiscard]] ConnectionStatus verify(std::stop_token) const override {
            return ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = now()};
        }
        void stream(const GenerationRequest &, const EventSink &sink,
                    std::stop_token) const override {
            m_producedOn = std::this_thread::get_id();
            (void)sink.yield(text("hi"));
            (void)sink.yield(done());
        }

    private:
        std::thread::id &m_producedOn;
    };
    const InferenceOrchestrator orchestrator(0, [&](const ModelRef &, std::stop_token) {
        resolvedOn = std::this_thread::get_id();
        return std::make_shared<Recording>(producedOn);
    });
    auto stream = orchestrator.stream(GenerationRequest{.model = model, .parameters = {}});
    EXPECT_EQ(testing::drain(stream), (std::vector<E>{emptyStart, text("hi"), done()}));
    EXPECT_NE(resolvedOn, std::thread::id());
    // Not the consumer's thread, which is the one running this test.
    EXPECT_NE(resolvedOn, std::this_thread::get_id());
    EXPECT_EQ(producedOn, resolvedOn);
}

// Where the producer waits when the consumer goes: reading the provider (on its own thread or in
// place), in the retry wait, or in resolve. Each place must see the stop at once, and no further
// attempt follows.
TEST(InferenceOrchestrator, DroppingTheStreamStopsTheProducerWhereverItWaits) {
    enum class Place { providerStream, providerInPlace, retryWait, resolve };
    for (const Place place :
         {Place::providerStream, Place::providerInPlace, Place::retryWait, Place::resolve}) {
        SCOPED_TRACE(static_cast<int>(place));
        // Shared between producer and test: waiting is released once the producer has reached its
        // wait, and stoppedWhileWaiting is set when the stop ends that wait.
        const auto log = std::make_shared<ProviderLog>();
        std::atomic<int> resolves = 0;
        // With three retries left, a single resolve at the end is due to the stop and not to the
        // limit.
        InferenceOrchestrator orchestrator(
            3,
            [log](double seconds, std::stop_token stop) {
                log->waiting.release();
                try {
                    // The first backoff of 1 second becomes 60, so the wait cannot run out before
                    // the test's 30-second limit.
                    InferenceOrchestrator::defaultSleep(seconds * 60, stop);
                } catch (const CancellationError &) {
                    log->stoppedWhileWaiting = true;
                    // Passed on, so the orchestrator sees the cancellation as it would without
                    // this wrapper.
                    throw;
                }
            },
            [&, log](const ModelRef &,
                     std::stop_token stop) -> std::shared_ptr<const ChatProvider> {
                ++resolves;
                switch (place) {
                case Place::providerStream:
                case Place::providerInPlace:
                    // A retry-safe failure once stopped: still no second attempt.
                    return std::make_shared<ScriptedProvider>(
                        std::vector<Step>{
                            start("a"), text("hi"),
                            WaitForStop{std::make_exception_ptr(ZorvaError::network("lost"))}},
                        log,
                        place == Place::providerInPlace ? Producing::inPlace
                                                        : Producing::ownThread);
                case Place::retryWait:
                    // A failure worth retrying, so the producer goes on into the sleep function
                    // above.
                    throw ZorvaError::overloaded();
                case Place::resolve:
                    log->waiting.release();
                    try {
                        sleepFor(60, stop);
                    } catch (const CancellationError &) {
                        log->stoppedWhileWaiting = true;
                        // Turns the cancellation into a failure that would otherwise be retried;
                        // the stop must still win.
                        throw ZorvaError::network("lost");
                    }
                    break;
                }
                // Reached if the 60 seconds pass without a stop.
                throw ZorvaError::internalFailure("never stopped");
            });
        const auto started = std::chrono::steady_clock::now();
        {
            // The stream lives in its own block, so leaving it drops the stream while the producer
            // waits.
            auto stream = orchestrator.stream(GenerationRequest{.model = model, .parameters = {}});
            // Reading is limited to the places that send events first; in the other two, next
            // would block until the wait ended.
            if (place == Place::providerStream || place == Place::providerInPlace) {
                EXPECT_EQ(stream.next(), start("a"));
                EXPECT_EQ(stream.next(), text("hi"));
            }
            // Without this the stream could be dropped before the producer reached the place under
            // test.
            ASSERT_TRUE(log->waiting.try_acquire_for(std::chrono::seconds(30)));
        }
        // Checked straight after the block with no further waiting, so dropping the stream has to
        // return only once the producer is done.
        EXPECT_TRUE(log->stoppedWhileWaiting);
        EXPECT_EQ(log->running, 0);
        EXPECT_EQ(resolves, 1);
        // Half of the 60-second waits, so one that ran its full time would show.
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    }
}

TEST(InferenceOrchestrator, DefaultSleepBounds) {
    std::stop_source stopped;
    stopped.request_stop();
    // Nothing at all, not even the cancellation check, for negative and not-a-number waits.
    InferenceOrchestrator::defaultSleep(-1, stopped.get_token());
    InferenceOrchestrator::defaultSleep(nan, stopped.get_token());
    // Zero, unlike a negative wait, still looks at the token.
    EXPECT_THROW(InferenceOrchestrator::defaultSleep(0, stopped.get_token()), CancellationError);
    EXPECT_THROW(InferenceOrchestrator::defaultSleep(1, stopped.get_token()), CancellationError);

    // An infinite wait is a long one (capped at a day), not none: it ends only by the stop.
    std::stop_source source;
    // Declared after source, so it is joined before source goes away.
    std::jthread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        source.request_stop();
    });
    EXPECT_THROW(InferenceOrchestrator::defaultSleep(inf, source.get_token()), CancellationError);

    const auto started = std::chrono::steady_clock::now();
    // A default token cannot be stopped, so this wait runs its full 10 milliseconds.
    InferenceOrchestrator::defaultSleep(0.01, std::stop_token{});
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(10));
}

TEST(InferenceOrchestrator, SettersAndCopies) {
    InferenceOrchestrator orchestrator(1, [](const ModelRef &, std::stop_token) {
        // Fails on each attempt, so the number of waits equals the number of retries allowed.
        return std::make_shared<ScriptedProvider>(
            std::vector<Step>{fail(ZorvaError::overloaded())});
    });
    EXPECT_EQ(orchestrator.maxRetries(), 1);
    // The copy has settings of its own: setting its retries to 0 leaves the original at 1.
    auto copy = orchestrator;
    copy.setMaxRetries(0);
    std::atomic<int> sleeps = 0;
    orchestrator.setSleep([&](double, std::stop_token) { ++sleeps; });
    EXPECT_EQ(orchestrator.maxRetries(), 1);
    auto a = copy.stream(GenerationRequest{.model = model, .parameters = {}});
    (void)testing::drain(a);
    EXPECT_EQ(sleeps, 0);
    auto b = orchestrator.stream(GenerationRequest{.model = model, .parameters = {}});
    (void)testing::drain(b);
    // One retry means one wait before the second failure becomes final.
    EXPECT_EQ(sleeps, 1);
}

TEST(InferenceOrchestrator, EachWaitIsToldItsFailureAndSecondsBeforeItStarts) {
    const auto limited = ZorvaError::rateLimited(20, "slow down");
    const auto overloaded = ZorvaError::overloaded();
    // Counts attempts across copies of the resolver: 0 is rate limited, 1 is overloaded and 2
    // succeeds.
    auto next = std::make_shared<std::atomic<int>>(0);
    InferenceOrchestrator orchestrator(2, [next, limited, overloaded](const ModelRef &,
                                                                      std::stop_token) {
        const int attempt = (*next)++;
        return std::make_shared<ScriptedProvider>(attempt == 0 ? std::vector<Step>{fail(limited)}
                                                  : attempt == 1
                                                      ? std::vector<Step>{fail(overloaded)}
                                                      : std::vector<Step>{done()});
    });
    std::mutex mutex;
    std::vector<std::string> calls;
    // Notice and sleep write to one list, which shows their order.
    orchestrator.setSleep([&](double seconds, std::stop_token) {
        std::lock_guard lock(mutex);
        calls.push_back(fmt::format("sleep {}", seconds));
    });
    orchestrator.setWaitNotice([&](const ZorvaError &failure, double seconds) {
        std::lock_guard lock(mutex);
        calls.push_back(fmt::format("wait {} {}", failure.title(), seconds));
    });
    EXPECT_TRUE(static_cast<bool>(orchestrator.waitNotice()));
    auto stream = orchestrator.stream(GenerationRequest{.model = model, .parameters = {}});
    EXPECT_EQ(testing::drain(stream), (std::vector<E>{emptyStart, done()}));
    std::lock_guard lock(mutex);
    // The first wait takes the 20 seconds from retry-after. The second is 2 and not 1, because the
    // backoff counts the earlier retry although its own wait came from elsewhere.
    EXPECT_EQ(calls,
              (std::vector<std::string>{fmt::format("wait {} 20", limited.title()), "sleep 20",
                                        fmt::format("wait {} 2", overloaded.title()), "sleep 2"}));
}

} // namespace inferenceOrchestratorTests
} // namespace
} // namespace zorva::core
