/*
 * Runs whole generations on small scripted models and checks the events, the result and the
 * metrics record of each. A test builds a runtime with answering or load, makes a request with ask
 * and passes it to run, which collects what the runtime emits; others call generate or perform
 * directly to test the stream and the turn-taking. A session key in the request lets a later
 * request build on the cache of an earlier one, so the order of runs on a shared runtime matters.
 * The last test covers the static conversion helpers without a model.
 */
#include "MLXRuntimeRuns.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <thread>

namespace zorva::local {
namespace {
namespace mLXGenerationTests {

using core::PromptMessage;
using core::StreamEvent;
using core::ZorvaError;
using testing::ask;
using testing::run;
using Kind = StreamEvent::Kind;

class MLXGenerationTest : public testing::ScriptedRuntimeTest {};

const std::string weatherBlock = "<tool_call>" + std::string(testing::weatherCall) + "</tool_call>";

TEST_F(MLXGenerationTest, AnswersWithItsEventsAndMetrics) {
    const auto runtime = answering({"Hello", " world", "!"});
    const auto first = run(*runtime, ask("Hi"));
    ASSERT_FALSE(first.result.error.has_value()) << first.result.error->message();
    // Three text deltas arrive, but kinds() lists a run of the same kind once.
    EXPECT_EQ(first.kinds(), (std::vector{Kind::messageStarted, Kind::textDelta, Kind::usage,
                                          Kind::messageCompleted}));
    const auto &start = first.events.front().as<StreamEvent::MessageStarted>()->start;
    EXPECT_EQ(start.reportedModel, "test/m");
    EXPECT_EQ(start.servedBy, "MLX");
    // The metrics record's id names the answer, so that a consumer that stops it finds the
    // record's counts.
    EXPECT_EQ(start.responseID, first.metrics().id.uuidString());
    EXPECT_EQ(first.text(), "Hello world!");
    // Usage is the last event but one; the completion closes the stream.
    const auto &usage = first.events[first.events.size() - 2].as<StreamEvent::Usage>()->usage;
    // Each scripted piece is one token, so the three pieces give three.
    EXPECT_EQ(usage.outputTokens, 3);
    EXPECT_EQ(usage.inputTokens, first.metrics().promptTokens);
    // With nothing reused the event leaves this field unset, whereas the metrics record below says
    // 0.
    EXPECT_FALSE(usage.cachedInputTokens.has_value());
    EXPECT_EQ(first.events.back().as<StreamEvent::MessageCompleted>()->reason,
              core::StopReason::endOfTurn);

    const auto &m = first.metrics();
    EXPECT_EQ(m.modelID, "test/m");
    EXPECT_EQ(m.stopReason, core::StopReason::endOfTurn);
    EXPECT_EQ(m.completionTokens, 3);
    EXPECT_GT(m.promptTokens.value_or(0), 5);
    EXPECT_EQ(m.cachedPromptTokens, 0);
    ASSERT_TRUE(m.timeToFirstToken.has_value());
    EXPECT_LE(*m.timeToFirstToken, m.totalTime);
    EXPECT_TRUE(m.timeToFirstAnswerToken.has_value());
    EXPECT_FALSE(m.timeToFirstReasoningToken.has_value());
    EXPECT_TRUE(m.isColdStart);
    EXPECT_FALSE(m.reusedSession);
    // Thinking is recorded as a plain false, but the reasoning fields that follow stay unset when
    // there was no reasoning to measure.
    EXPECT_EQ(m.thinkingRequested, false);
    EXPECT_EQ(m.thinkingApplied, false);
    EXPECT_FALSE(m.reasoningUnterminated.has_value());
    EXPECT_FALSE(m.reasoningTokens.has_value());
    EXPECT_FALSE(m.imageCount.has_value());
    EXPECT_FALSE(m.requestedContextLength.has_value());
    // With no requested length the model's own 4096 applies, and no reduction is noted.
    EXPECT_EQ(m.effectiveContextLength, 4096);
    EXPECT_FALSE(m.contextReduction.has_value());
    EXPECT_TRUE(m.peakMemoryBytes.has_value());
    EXPECT_GT(m.activeMemoryBytes.value_or(0), 0);
    EXPECT_TRUE(m.thermalBefore.has_value());
    EXPECT_TRUE(m.thermalAfter.has_value());
    EXPECT_TRUE(m.decodeTokensPerSecond.has_value());

    const auto second = run(*runtime, ask("Hi"));
    // Cold start belongs to the first generation of a runtime, not to a session: neither request
    // has a key.
    EXPECT_FALSE(second.metrics().isColdStart);
    EXPECT_EQ(runtime->generationCount(), 2);
}

TEST_F(MLXGenerationTest, RefusalsComeBeforeAnythingIsCountedOrEmitted) {
    const auto runtime = answering({"Hello"});
    auto noTemplateTools = testing::scriptedAnswer({"Hello"});
    // A template that never mentions tools leaves the runtime no format to offer them in, which is
    // what the toolsWithoutFormat case needs.
    noTemplateTools.chatTemplate = "{% for m in messages %}{{ m.content }}{% endfor %}";
    const auto plain = load(noTemplateTools, 2, "plain");

    struct Case {
        const char *name;
        std::shared_ptr<MLXRuntime> runtime;
        core::GenerationRequest request;
        ZorvaError::Case errorCase;
        std::string message;
    };
    const std::string mustEnd = "The conversation must end with a user message or a tool result.";
    auto endsWithModel = ask({PromptMessage::user("Hi"), PromptMessage::assistant("Hello")});
    auto withImage = ask({PromptMessage::user("Look", {core::ImageInput{}})});
    auto withTools = ask("Weather?");
    withTools.tools = {testing::weatherTool()};
    auto tooLong = ask("Hello world!");
    // The refusal comes at equality: an estimate of 8 against a limit of 8 is already too long.
    tooLong.parameters.contextLength = 8;
    const std::string tooLongText =
        "This conversation is about 8 tokens, but only 8 fit on this device for this model. "
        "Start a new chat, shorten the conversation, or pick a model with a longer context.";
    const std::vector<Case> cases{
        {"empty", runtime, ask(std::vector<PromptMessage>{}), ZorvaError::Case::invalidRequest,
         mustEnd},
        {"endsWithTheModel", runtime, endsWithModel, ZorvaError::Case::invalidRequest, mustEnd},
        {"imageWithoutVision", runtime, withImage, ZorvaError::Case::unsupported,
         "This model cannot read images."},
        {"toolsWithoutFormat", plain, withTools, ZorvaError::Case::unsupported,
         "This model's chat template has no tool-calling format."},
        // The empty system piece, a newline and "Hello world!" are four tokens, and the one
        // message adds four: exactly the limit.
        {"contextTooLong", runtime, tooLong, ZorvaError::Case::contextTooLong, tooLongText},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share runtimes, so the count is compared with its value just before the run
        // and not with zero.
        const auto before = c.runtime->generationCount();
        const auto refused = run(*c.runtime, c.request);
        // Not even messageStarted may be sent. The metrics record is still delivered, with an
        // error as stop reason and a total time of 0.
        EXPECT_TRUE(refused.events.empty());
        ASSERT_TRUE(refused.result.error.has_value());
        EXPECT_EQ(refused.result.error->errorCase(), c.errorCase);
        EXPECT_EQ(refused.result.error->message(), c.message);
        EXPECT_EQ(refused.metrics().stopReason, core::StopReason::error);
        EXPECT_EQ(refused.metrics().totalTime, 0.0);
        EXPECT_EQ(c.runtime->generationCount(), before);
    }
}

// Together with the equal case of the test above, this fixes the boundary for an estimate of 8: a
// limit of 9 passes, 8 and 7 are refused.
TEST_F(MLXGenerationTest, TheContextCheckRefusesOnlyAnEstimateThatReachesTheLimit) {
    const auto runtime = answering({"Hello"});
    auto fits = ask("Hello world!"); // an estimate of 8 tokens
    fits.parameters.contextLength = 9;
    EXPECT_FALSE(run(*runtime, fits).result.error.has_value());
    fits.parameters.contextLength = 7;
    const auto refused = run(*runtime, fits);
    ASSERT_TRUE(refused.result.error.has_value());
    EXPECT_TRUE(refused.result.error->message().starts_with(
        "This conversation is about 8 tokens, but only 7 fit"));
    // A requested context of 0 falls back to the model's length and sets no limit of its own.
    auto request = ask("Hi");
    request.parameters.contextLength = 0;
    const auto answered = run(*runtime, request);
    EXPECT_FALSE(answered.result.error.has_value());
    // The record keeps the 0 that was asked for next to the 4096 that was used.
    EXPECT_EQ(answered.metrics().requestedContextLength, 0);
    EXPECT_EQ(answered.metrics().effectiveContextLength, 4096);
}

// A session is reused when the new request has the stored conversation as its beginning, adds at
// least one message, and keeps the same system text, tools and thinking choice. Any difference has
// to start afresh, because the cache was filled from the old prompt.
TEST_F(MLXGenerationTest, AGrownConversationReusesItsSession) {
    const auto runtime = answering({"Hello", " world", "!"});
    auto first = ask("Hi", "chat");
    first.system = "Be brief.";
    const auto one = run(*runtime, first);
    EXPECT_FALSE(one.metrics().reusedSession);
    EXPECT_EQ(runtime->liveSessionKeys(), (std::vector<std::string>{"chat"}));

    auto second = first;
    // The added line break must not spoil the match: messages are compared by fingerprints whose
    // text is trimmed at both ends.
    second.messages.push_back(PromptMessage::assistant(one.text() + "\n"));
    second.messages.push_back(PromptMessage::user("More"));
    const auto two = run(*runtime, second);
    ASSERT_FALSE(two.result.error.has_value());
    EXPECT_TRUE(two.metrics().reusedSession);
    // The first turn's prompt and answer stay in the cache.
    EXPECT_GT(two.metrics().cachedPromptTokens.value_or(0), one.metrics().promptTokens.value_or(0));
    EXPECT_EQ(two.events[two.events.size() - 2].as<StreamEvent::Usage>()->usage.cachedInputTokens,
              two.metrics().cachedPromptTokens);

    // The same request again (a regenerate) is not a strict extension.
    EXPECT_FALSE(run(*runtime, second).metrics().reusedSession);

    struct Change {
        const char *name;
        std::function<void(core::GenerationRequest &)> apply;
        bool reused;
    };
    const std::vector<Change> changes{
        {"nothing", [](core::GenerationRequest &) {}, true},
        {"system", [](core::GenerationRequest &r) { r.system = "Be long."; }, false},
        {"tools", [](core::GenerationRequest &r) { r.tools = {testing::weatherTool()}; }, false},
        {"thinking",
         [](core::GenerationRequest &r) { r.parameters.reasoning = core::ReasoningEffort::high; },
         false},
    };
    for (const auto &change : changes) {
        SCOPED_TRACE(change.name);
        // Each change gets a key of its own, such as c-nothing, so that no case can meet a session
        // left by another.
        auto base = ask("Hi", std::string("c-") + change.name);
        (void)run(*runtime, base);
        auto next = base;
        // This has to be what the scripted model really answered in the base run; other text would
        // break the match and hide the effect of the change.
        next.messages.push_back(PromptMessage::assistant("Hello world!"));
        next.messages.push_back(PromptMessage::user("More"));
        // Applied to the follow-up only, so the stored session still has the old settings.
        change.apply(next);
        EXPECT_EQ(run(*runtime, next).metrics().reusedSession, change.reused);
    }

    // A system text of white space counts as none.
    auto blank = ask("Hi", "blank");
    (void)run(*runtime, blank);
    blank.system = " \n\t";
    blank.messages.push_back(PromptMessage::assistant("Hello world!"));
    blank.messages.push_back(PromptMessage::user("More"));
    EXPECT_TRUE(run(*runtime, blank).metrics().reusedSession);
}

TEST_F(MLXGenerationTest, SessionsAreEvictedOldestStoredFirst) {
    const auto runtime = answering({"Hello"});
    // The runtime keeps two sessions. After a and b, the second run of a stores it anew and makes
    // b the oldest, so c pushes out b and leaves a and c.
    for (const char *key : {"a", "b", "a", "c"}) {
        (void)run(*runtime, ask("Hi", key));
    }
    EXPECT_EQ(runtime->liveSessionKeys(), (std::vector<std::string>{"a", "c"}));

    // A limit of 0 is valid: the keyed request is answered, but its session is not kept.
    const auto none = load(testing::scriptedAnswer({"Hello"}), 0, "none");
    (void)run(*none, ask("Hi", "a"));
    EXPECT_TRUE(none->liveSessionKeys().empty());
}

TEST_F(MLXGenerationTest, StopStringsCutTheAnswerAndStoreNoSession) {
    const auto runtime = answering({"Hello", " there", " friend", "!"});
    auto request = ask("Hi", "chat");
    // The empty string has to be ignored, as it would match at once. The other one spans two
    // pieces: in \"Hello there friend\" it starts inside \"there\", so \"Hello the\" remains. The
    // \"re\" must therefore be held back until the next piece decides.
    request.parameters.stop = {"", "re fr"};
    const auto cut = run(*runtime, request);
    EXPECT_FALSE(cut.result.error.has_value());
    EXPECT_EQ(cut.text(), "Hello the");
    EXPECT_EQ(cut.events.back().as<StreamEvent::MessageCompleted>()->reason,
              core::StopReason::stopSequence);
    EXPECT_EQ(cut.metrics().stopReason, core::StopReason::stopSequence);
    // What was generated up to the cut is counted and reported.
    EXPECT_EQ(cut.metrics().completionTokens, 3);
    EXPECT_EQ(cut.kinds(), (std::vector{Kind::messageStarted, Kind::textDelta, Kind::usage,
                                        Kind::messageCompleted}));
    const auto *usage = cut.events[cut.events.size() - 2].as<StreamEvent::Usage>();
    ASSERT_NE(usage, nullptr);
    EXPECT_EQ(usage->usage.outputTokens, 3);
    // After such a cut no session may stay under the key, so a follow-up starts from a fresh
    // prompt.
    EXPECT_TRUE(runtime->liveSessionKeys().empty());

    // A tail that could have begun a stop string reaches the user once the answer ends.
    request.parameters.stop = {"!?"};
    const auto whole = run(*runtime, request);
    EXPECT_EQ(whole.text(), "Hello there friend!");
    EXPECT_EQ(whole.metrics().stopReason, core::StopReason::endOfTurn);
}

TEST_F(MLXGenerationTest, ToolCallsStreamWholeAndTheirResultsReuseTheSession) {
    const auto runtime = load(testing::scriptedAnswer(
        {"<tool_call>", std::string(testing::weatherCall), "</tool_call>"}));
    auto request = ask("Weather in Paris?", "chat");
    request.tools = {testing::weatherTool()};
    // The script is exactly three tokens long, so the limit is reached on the token that closes
    // the call, and toolCalls has to win over maxTokens.
    request.parameters.maxOutputTokens = 3; // the call still decides the stop reason
    const auto called = run(*runtime, request);
    ASSERT_FALSE(called.result.error.has_value()) << called.result.error->message();
    EXPECT_EQ(called.kinds(),
              (std::vector{Kind::messageStarted, Kind::toolCallStarted, Kind::toolCallDelta,
                           Kind::toolCallCompleted, Kind::usage, Kind::messageCompleted}))
        << called.text();
    const auto &started = *called.events[1].as<StreamEvent::ToolCallStarted>();
    EXPECT_EQ(started.name, "get_weather");
    // Five characters of \"call_\", eight more, a dash at index 13 and three after it make 17.
    ASSERT_EQ(started.id.size(), 17u);
    EXPECT_TRUE(started.id.starts_with("call_"));
    EXPECT_EQ(started.id.substr(13, 1), "-");
    // The arguments come in a single delta, already parsed out of the block and written as compact
    // JSON.
    EXPECT_EQ(called.events[2].as<StreamEvent::ToolCallDelta>()->argumentsFragment,
              R"({"city":"Paris"})");
    const auto &call = called.events[3].as<StreamEvent::ToolCallCompleted>()->call;
    // A consumer pairs the events by this id, so the started and the completed call must share it.
    EXPECT_EQ(call.id, started.id);
    EXPECT_EQ(call.arguments, core::JSONValue::object({{"city", "Paris"}}));
    EXPECT_FALSE(call.providerState.has_value());
    EXPECT_EQ(called.metrics().stopReason, core::StopReason::toolCalls);
    EXPECT_EQ(runtime->liveSessionKeys(), (std::vector<std::string>{"chat"}));

    auto next = request;
    next.parameters.maxOutputTokens.reset();
    // The model's turn is handed back as an empty text plus the call. It has to match what the
    // session stored, or the tool result below could not build on it.
    next.messages.push_back(PromptMessage::assistant("", {call}));
    next.messages.push_back(PromptMessage::tool("Sunny", call.id, "get_weather"));
    const auto answered = run(*runtime, next);
    EXPECT_TRUE(answered.metrics().reusedSession);
}

TEST_F(MLXGenerationTest, ReasoningIsSplitFromTheAnswerAndCounted) {
    const auto runtime = answering({"<think>", "Let me think", "</think>", "Sunny"});
    auto request = ask("Weather?");
    request.parameters.reasoning = core::ReasoningEffort::low;
    const auto thought = run(*runtime, request);
    ASSERT_FALSE(thought.result.error.has_value());
    EXPECT_EQ(thought.reasoning(), "Let me think");
    EXPECT_EQ(thought.text(), "Sunny");
    const auto &m = thought.metrics();
    EXPECT_EQ(m.thinkingRequested, true);
    EXPECT_EQ(m.thinkingApplied, true);
    EXPECT_EQ(m.reasoningTokens, 1);
    // Only the text inside the block counts as reasoning. The two tags are counted with the
    // answer, so the four tokens split into one and three.
    EXPECT_EQ(m.answerTokens, 3);
    EXPECT_EQ(m.reasoningUnterminated, false);
    ASSERT_TRUE(m.timeToFirstReasoningToken.has_value());
    ASSERT_TRUE(m.timeToFirstAnswerToken.has_value());
    EXPECT_LE(*m.timeToFirstReasoningToken, *m.timeToFirstAnswerToken);
    const auto &usage = thought.events[thought.events.size() - 2].as<StreamEvent::Usage>()->usage;
    EXPECT_EQ(usage.reasoningTokens, 1);

    // Cut inside the block: the reasoning was left open.
    request.parameters.maxOutputTokens = 2;
    // Two tokens are the opening tag and the thought. The tag alone makes up the one answer token,
    // which is why the visible text is empty.
    const auto open = run(*runtime, request);
    EXPECT_EQ(open.metrics().stopReason, core::StopReason::maxTokens);
    EXPECT_EQ(open.metrics().reasoningUnterminated, true);
    EXPECT_EQ(open.metrics().answerTokens, 1);
    EXPECT_TRUE(open.text().empty());
}

TEST_F(MLXGenerationTest, CancellationKeepsWhatStreamedAndStoresNoSession) {
    // The second argument makes the script repeat without end, so the generation cannot finish
    // before it is stopped.
    const auto runtime = load(testing::scriptedAnswer({"Hello", " world", "!"}, true));
    std::stop_source stop;
    int deltas = 0;
    const auto cancelled =
        run(*runtime, ask("Hi", "chat"), stop.get_token(), [&](const StreamEvent &event) {
            // Stopping from inside the receiver on the fourth delta is what makes the text
            // predictable: one round of three pieces and the first piece of the next.
            if (event.kind() == Kind::textDelta && ++deltas == 4) {
                stop.request_stop();
            }
        });
    ASSERT_TRUE(cancelled.result.error.has_value());
    EXPECT_EQ(cancelled.result.error->errorCase(), ZorvaError::Case::cancelled);
    EXPECT_EQ(cancelled.metrics().stopReason, core::StopReason::cancelled);
    EXPECT_TRUE(cancelled.text().starts_with("Hello world!Hello"));
    // No usage event, but the record counts what the model read and wrote, and its speed.
    EXPECT_EQ(cancelled.kinds(), (std::vector{Kind::messageStarted, Kind::textDelta}));
    // A lower bound, as the model may have made more tokens by the time the stop is noticed.
    EXPECT_GE(cancelled.metrics().completionTokens.value_or(0), 4);
    EXPECT_GT(cancelled.metrics().promptTokens.value_or(0), 5);
    EXPECT_GT(cancelled.metrics().generationTime.value_or(0), 0);
    EXPECT_TRUE(cancelled.metrics().decodeTokensPerSecond.has_value());
    // Without a usage event, the record is where a consumer gets the counts of a stopped answer.
    ASSERT_TRUE(cancelled.metrics().usage());
    EXPECT_EQ(cancelled.metrics().usage()->outputTokens, cancelled.metrics().completionTokens);
    EXPECT_TRUE(runtime->liveSessionKeys().empty());
    // A generation that was started and then cancelled is counted, unlike a refused one.
    EXPECT_EQ(runtime->generationCount(), 1);

    // A looping answer without a limit of its own stops at 1024 tokens.
    const auto limited = run(*runtime, ask("Hi"));
    EXPECT_EQ(limited.metrics().completionTokens, 1024);
    EXPECT_EQ(limited.metrics().stopReason, core::StopReason::maxTokens);
}

TEST_F(MLXGenerationTest, AFailingStreamEndsTheGenerationWithItsDescription) {
    auto model = testing::scriptedAnswer({"Hello"});
    // The template raises for the message \"boom\" only, so the same runtime can answer \"Hi\"
    // further down and show that the failure left no damage.
    model.chatTemplate = "{% for m in messages %}{% if m.content == 'boom' %}"
                         "{{ raise_exception('The template refused.') }}{% endif %}{% endfor %}" +
                         testing::scriptedTemplate();
    const auto runtime = load(model);
    const auto failed = run(*runtime, ask("boom", "chat"));
    ASSERT_TRUE(failed.result.error.has_value());
    EXPECT_EQ(failed.result.error->errorCase(), ZorvaError::Case::local);
    EXPECT_EQ(failed.result.error->message(), "Generation failed: The template refused.");
    // The template fails after the message was announced, so unlike a refusal this sends one event
    // and is counted as a generation.
    EXPECT_EQ(failed.kinds(), std::vector{Kind::messageStarted});
    EXPECT_EQ(failed.metrics().stopReason, core::StopReason::error);
    // The prompt never reached the model: nothing to count.
    EXPECT_FALSE(failed.metrics().completionTokens.has_value());
    EXPECT_EQ(runtime->generationCount(), 1);
    EXPECT_TRUE(runtime->liveSessionKeys().empty());
    // The runtime is ready for the next request.
    EXPECT_EQ(run(*runtime, ask("Hi")).text(), "Hello");

    // A failure mid-answer (here the stream's receiver) still counts what the model made.
    const auto looping = load(testing::scriptedAnswer({"Hello", " world", "!"}, true), 2, "loop");
    int deltas = 0;
    // An exception thrown by the receiver must not escape from run; it ends the generation as an
    // error that carries its text.
    const auto broken = run(*looping, ask("Hi"), {}, [&](const StreamEvent &event) {
        if (event.kind() == Kind::textDelta && ++deltas == 4) {
            throw std::runtime_error("The receiver went away.");
        }
    });
    ASSERT_TRUE(broken.result.error.has_value());
    EXPECT_EQ(broken.result.error->message(), "Generation failed: The receiver went away.");
    EXPECT_EQ(broken.metrics().stopReason, core::StopReason::error);
    EXPECT_GE(broken.metrics().completionTokens.value_or(0), 4);
    EXPECT_TRUE(broken.metrics().usage());
}

TEST_F(MLXGenerationTest, GenerateStreamsTheEventsAndEndsWithTheError) {
    const auto runtime = answering({"Hello", " world", "!"});
    std::vector<LocalGenerationMetrics> seen;
    // The callback gets the metrics record once per generation. It must have run before the stream
    // reports its end, because the vector is read right after the loop.
    auto stream = runtime->generate(
        ask("Hi"), [&](const LocalGenerationMetrics &metrics) { seen.push_back(metrics); });
    std::string text;
    std::vector<Kind> kinds;
    while (const auto event = stream.next()) {
        kinds.push_back(event->kind());
        if (const auto *delta = event->as<StreamEvent::TextDelta>()) {
            text += delta->text;
        }
    }
    EXPECT_EQ(text, "Hello world!");
    EXPECT_EQ(kinds.back(), Kind::messageCompleted);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].completionTokens, 3);

    // A refusal does not come out of generate itself; the first next() throws it. An empty metrics
    // callback is allowed.
    auto refused = runtime->generate(ask(std::vector<PromptMessage>{}), {});
    try {
        (void)refused.next();
        ADD_FAILURE() << "no failure";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error.errorCase(), ZorvaError::Case::invalidRequest);
    }
}

TEST_F(MLXGenerationTest, DroppingTheStreamCancelsTheGeneration) {
    const auto runtime = load(testing::scriptedAnswer({"Hello", " world"}, true));
    std::optional<LocalGenerationMetrics> seen;
    {
        auto request = ask("Hi");
        // Far above the default of 1024 tokens, so the looping answer cannot reach its limit and
        // end as maxTokens before the stream is dropped.
        request.parameters.maxOutputTokens = 1'000'000;
        auto stream = runtime->generate(
            request, [&](const LocalGenerationMetrics &metrics) { seen = metrics; });
        ASSERT_TRUE(stream.next().has_value()); // messageStarted
        ASSERT_TRUE(stream.next().has_value()); // the first text
    }
    // Already set here, so destroying the stream has to wait until the cancelled generation has
    // delivered its record. The variable lives outside the scope because the callback writes to it
    // that late.
    ASSERT_TRUE(seen.has_value());
    EXPECT_EQ(seen->stopReason, core::StopReason::cancelled);
}

TEST_F(MLXGenerationTest, ResetAndUnloadDuringAGenerationLeaveItsModelAndSessionAlone) {
    const auto runtime = answering({"Hello", " world", "!"});
    (void)run(*runtime, ask("Hi", "other"));
    // The two calls are made once, on the first text, from within the running generation. They
    // must not wait for it to end, or the test would lock up.
    bool once = false;
    const auto answered = run(*runtime, ask("Hi", "chat"), {}, [&](const StreamEvent &event) {
        if (event.kind() == Kind::textDelta && !once) {
            once = true;
            runtime->resetSession(std::nullopt);
            runtime->unload();
        }
    });
    EXPECT_FALSE(answered.result.error.has_value());
    EXPECT_EQ(answered.text(), "Hello world!");
    // The unloaded runtime keeps no session, so nothing holds the released model.
    EXPECT_TRUE(runtime->liveSessionKeys().empty());
    EXPECT_FALSE(runtime->isLoaded());
}

TEST_F(MLXGenerationTest, GenerationsOnOneRuntimeTakeTurns) {
    const auto runtime = load(testing::scriptedAnswer({"Hello", " world"}, true));
    std::stop_source firstStop;
    std::stop_source waiterStop;
    std::atomic<bool> started = false;
    LocalGenerationResult waited;
    std::jthread first([&] {
        auto request = ask("Hi");
        // Keeps the first generation, and with it the turn, busy until the test stops it.
        request.parameters.maxOutputTokens = 1'000'000;
        (void)runtime->perform(
            request, [&](const StreamEvent &) { started = true; }, firstStop.get_token());
    });
    // The flag is set by the first event, so past this loop the first generation surely holds the
    // turn.
    while (!started) {
        std::this_thread::yield();
    }
    // A second generation waits for the turn; stopping it while it waits ends it unstarted.
    std::jthread second([&] { waited = runtime->perform(ask("Hi"), {}, waiterStop.get_token()); });
    // The stop may come before or during the wait; either way the first generation still holds the
    // turn, so the result is the same.
    waiterStop.request_stop();
    // Joined before the first is stopped, so the waiter cannot be given a free turn, and its
    // result is read only once the thread has ended.
    second.join();
    ASSERT_TRUE(waited.error.has_value());
    EXPECT_EQ(waited.error->errorCase(), ZorvaError::Case::cancelled);
    firstStop.request_stop();
    first.join();
    // The waiter never began, so it is not counted.
    EXPECT_EQ(runtime->generationCount(), 1);
}

TEST(MLXRuntimeHelpers, ConvertMessagesToolsAndValues) {
    // JSON numbers are doubles here. A whole value strictly within 2 to the power 53 either way
    // becomes an integer; 3.5 and 2 to the power 53 itself stay numbers, since from there on
    // neighbouring whole values can no longer be told apart.
    EXPECT_EQ(MLXRuntime::sendable(core::JSONValue(3.0)).kind(), jinja::Value::Kind::integer);
    EXPECT_EQ(MLXRuntime::sendable(core::JSONValue(3.0)).integer(), 3);
    EXPECT_EQ(MLXRuntime::sendable(core::JSONValue(3.5)).kind(), jinja::Value::Kind::number);
    EXPECT_EQ(MLXRuntime::sendable(core::JSONValue(std::ldexp(1.0, 53))).kind(),
              jinja::Value::Kind::number);
    EXPECT_EQ(MLXRuntime::sendable(core::JSONValue(-std::ldexp(1.0, 53) + 1)).kind(),
              jinja::Value::Kind::integer);
    EXPECT_TRUE(MLXRuntime::sendable(core::JSONValue()).isNone());
    const auto object =
        MLXRuntime::sendable(core::JSONValue::object({{"a", core::JSONValue::array({true, "x"})}}));
    ASSERT_EQ(object.kind(), jinja::Value::Kind::object);
    EXPECT_EQ(object.member("a")->list().size(), 2u);

    using Role = PromptMessage::Role;
    const auto messages = [](std::vector<Role> roles) {
        std::vector<PromptMessage> list;
        for (const auto role : roles) {
            PromptMessage message;
            message.role = role;
            list.push_back(message);
        }
        return list;
    };
    struct Case {
        std::vector<Role> roles;
        std::size_t start;
    };
    // The pending part begins right after the last assistant message, so user, assistant, tool,
    // tool gives 2. Without an assistant message everything is pending and the start is 0.
    for (const auto &[roles, start] :
         {Case{{Role::user}, 0}, Case{{Role::user, Role::assistant, Role::user}, 2},
          Case{{Role::user, Role::assistant, Role::tool, Role::tool}, 2},
          Case{{Role::tool, Role::tool}, 0}}) {
        EXPECT_EQ(MLXRuntime::pendingStart(messages(roles)), start);
    }

    // The arguments are an array on purpose: a chat message takes an object of named arguments, so
    // anything else has to become an empty one while the call and its id are kept.
    const core::ToolCall call{"c1", "f", core::JSONValue::array({1}), std::nullopt};
    const auto assistant = MLXRuntime::chatMessage(PromptMessage::assistant("ok", {call, call}));
    ASSERT_EQ(assistant.toolCalls.size(), 2u);
    EXPECT_TRUE(assistant.toolCalls[0].arguments.empty());
    EXPECT_EQ(assistant.toolCalls[0].id, "c1");
    const auto tool = MLXRuntime::chatMessage(PromptMessage::tool("r", "c1", "f"));
    EXPECT_EQ(tool.role, ChatMessage::Role::tool);
    EXPECT_EQ(tool.toolCallID, "c1");
    EXPECT_EQ(tool.toolName, "f");
    // The text is trimmed before it goes into the fingerprint, which lets a returned answer with
    // extra white space match its session.
    EXPECT_EQ(MLXRuntime::fingerprint(PromptMessage::assistant(" ok \n", {call, call})),
              (MLXRuntime::Fingerprint{Role::assistant, "ok", 62}));

    const auto tool1 = testing::weatherTool();
    EXPECT_EQ(MLXRuntime::toolsKey({}), "");
    // The key joins name and parameter schema of each tool in the given order and keeps repeats.
    // The summary is not part of it, so a change of description alone leaves the key as it was.
    EXPECT_EQ(MLXRuntime::toolsKey({tool1, tool1}),
              "get_weather:" + tool1.parameters.serialized(false) +
                  ",get_weather:" + tool1.parameters.serialized(false));
    const auto spec = MLXRuntime::toolSpec(tool1);
    EXPECT_EQ(spec.member("type")->string(), "function");
    EXPECT_EQ(spec.member("function")->member("description")->string(), tool1.summary);
}

} // namespace mLXGenerationTests
} // namespace
} // namespace zorva::local
