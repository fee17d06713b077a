/*
 * Tests how ChatCompletionsStreamDecoder turns the data texts of a streamed answer into
 * StreamEvents. Texts go in one by one through consume(), which throws ZorvaError for bad JSON or
 * an error in the stream, and finish() closes the answer unless [DONE] already did. A decoder
 * holds the state of one answer, such as open tool calls and gathered reasoning, so the table
 * tests make a new one for each row. The helpers feed fixtures or hand-written chunks through that
 * path and then pick calls, text or the stop reason out of the event list.
 */
#include "WireServer.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsStreamDecoder.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderState.hpp"

#include <gtest/gtest.h>

#include <sstream>

namespace zorva::providers {
namespace {
namespace chatCompletionsDecoderTests {

using core::JSONValue;
using core::StopReason;
using core::StreamEvent;
using core::ToolCall;
using core::ZorvaError;
using Replay = ChatCompletionsDialect::Replay;

// Every data text of a fixture, as the runner would hand them over.
std::vector<std::string> dataTexts(const std::string &stream) {
    std::vector<std::string> texts;
    std::istringstream lines(stream);
    for (std::string line; std::getline(lines, line);) {
        // Lines without the prefix, such as blank separators, are skipped, and the six characters
        // of the prefix are cut off. A [DONE] marker passes through as a text of its own, so the
        // decoder has to recognise it.
        if (line.starts_with("data: ")) {
            texts.push_back(line.substr(6));
        }
    }
    return texts;
}

std::vector<StreamEvent> decodeAll(ChatCompletionsStreamDecoder &decoder,
                                   const std::vector<std::string> &texts, bool finish = true) {
    std::vector<StreamEvent> events;
    for (const auto &text : texts) {
        for (auto &event : decoder.consume(std::string_view(text))) {
            events.push_back(std::move(event));
        }
    }
    if (finish) {
        // Without a [DONE] in the texts the closing events wait for finish(); after one it adds
        // nothing.
        for (auto &event : decoder.finish()) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

// Counts just completed calls, so one that gathered arguments without completing is absent, which
// the row about the nameless call relies on.
std::vector<ToolCall> completedCalls(const std::vector<StreamEvent> &events) {
    std::vector<ToolCall> calls;
    for (const auto &event : events) {
        if (const auto *completed = event.as<StreamEvent::ToolCallCompleted>()) {
            calls.push_back(completed->call);
        }
    }
    return calls;
}

// nullopt means that the events hold no completion at all, which differs from a completion with
// StopReason::unknown.
std::optional<StopReason> stopOf(const std::vector<StreamEvent> &events) {
    for (const auto &event : events) {
        if (const auto *completed = event.as<StreamEvent::MessageCompleted>()) {
            return completed->reason;
        }
    }
    return std::nullopt;
}

std::string textOf(const std::vector<StreamEvent> &events, StreamEvent::Kind kind) {
    std::string text;
    for (const auto &event : events) {
        // The kind is tested before the type, or visible text and reasoning would run together in
        // one string.
        if (event.kind() == kind) {
            if (const auto *delta = event.as<StreamEvent::TextDelta>()) {
                text += delta->text;
            } else if (const auto *reasoning = event.as<StreamEvent::ReasoningSummaryDelta>()) {
                text += reasoning->text;
            }
        }
    }
    return text;
}

TEST(ChatCompletionsStreamDecoder, DecodesARecordedStreamWithParallelToolCalls) {
    ChatCompletionsStreamDecoder decoder("gpt-4o-mini", Replay::none());
    const auto events = decodeAll(decoder, dataTexts(testsupport::fixture("chat/tools-usage.sse")));
    ASSERT_FALSE(events.empty());
    // The model name is the one the stream reports, not the one given to the constructor, and the
    // message start comes before anything else.
    EXPECT_EQ(events.front(), StreamEvent::messageStarted(
                                  {"chatcmpl-9x1", "gpt-4o-mini-2024-07-18", std::nullopt}));
    EXPECT_EQ(textOf(events, StreamEvent::Kind::textDelta), "Checking both cities.");
    EXPECT_EQ(
        completedCalls(events),
        (std::vector<ToolCall>{
            {"call_Oslo1", "get_weather", JSONValue::object({{"city", "Oslo"}}), std::nullopt},
            {"call_Rome2", "get_weather", JSONValue::object({{"city", "Rome"}}), std::nullopt},
        }));
    EXPECT_EQ(stopOf(events), StopReason::toolCalls);
    EXPECT_TRUE(std::count(events.begin(), events.end(),
                           StreamEvent::usage(core::TokenUsage(82, 41, 64, std::nullopt, 0))) == 1);
    // [DONE] finished it: nothing more comes out.
    EXPECT_TRUE(decoder.finished());
    EXPECT_TRUE(decoder.finish().empty());
}

TEST(ChatCompletionsStreamDecoder, CollectsEachDialectsReplay) {
    struct Case {
        std::string fixture;
        Replay replay;
        std::string reasoning;
        std::string text;
        JSONValue payload;
    };
    // In the last row the decoded reasoning shows just the reasoning.text entry, while the payload
    // also keeps the encrypted and summary entries, so replay keeps what the display leaves out.
    const std::vector<Case> cases{
        {"chat/reasoning-content.sse",
         Replay::reasoningField("deepseek.reasoning_content", "reasoning_content"),
         "The user wants the time.", "", "The user wants the time."},
        {"chat/thinking-chunks.sse", Replay::thinkingChunks("mistral.thinking"),
         "Two plus two is four.", "4", "Two plus two is four."},
        {"chat/reasoning-details.sse", Replay::reasoningDetails("openrouter.reasoning_details"),
         "Plan ahead", "",
         JSONValue::array({
             JSONValue::object({{"type", "reasoning.text"},
                                {"text", "Plan ahead"},
                                {"format", "unknown"},
                                {"signature", nullptr}, // a null adds a member the entry lacks
                                {"index", 0}}),
             JSONValue::object({{"type", "reasoning.encrypted"}, {"data", "gAAAA"}, {"index", 1}}),
             JSONValue::object({{"type", "reasoning.summary"}, {"summary", "short"}}),
         })},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.fixture);
        ChatCompletionsStreamDecoder decoder("m", c.replay);
        const auto events = decodeAll(decoder, dataTexts(testsupport::fixture(c.fixture)));
        EXPECT_EQ(textOf(events, StreamEvent::Kind::reasoningSummaryDelta), c.reasoning);
        EXPECT_EQ(textOf(events, StreamEvent::Kind::textDelta), c.text);
        const auto calls = completedCalls(events);
        // This fixture has no tool call to carry the state, so the text and the stop reason are
        // what can be checked.
        if (c.fixture == "chat/thinking-chunks.sse") {
            EXPECT_TRUE(calls.empty());
            EXPECT_EQ(stopOf(events), StopReason::endOfTurn);
            continue;
        }
        ASSERT_EQ(calls.size(), 1U);
        EXPECT_EQ(
            ProviderState::payload(calls[0], *c.replay.format()).value_or(nullptr).serialized(),
            c.payload.serialized());
    }
}

TEST(ChatCompletionsStreamDecoder, AttachesTheReplayToTheFirstCallOnlyAndWithinTheLimit) {
    const auto chunk = [](const std::string &delta) {
        return R"({"id":"r1","choices":[{"delta":)" + delta + "}]}";
    };
    // The reasoning comes first and both calls share one chunk, so the state is ready before
    // either call completes.
    const auto twoCalls = std::vector<std::string>{
        chunk(R"({"reasoning":"why"})"),
        chunk(R"({"tool_calls":[{"index":0,"id":"a","function":{"name":"f","arguments":"{}"}},)"
              R"({"index":1,"id":"b","function":{"name":"g","arguments":"{}"}}]})"),
    };
    ChatCompletionsStreamDecoder decoder("m",
                                         Replay::reasoningField("cerebras.reasoning", "reasoning"));
    const auto calls = completedCalls(decodeAll(decoder, twoCalls));
    ASSERT_EQ(calls.size(), 2U);
    // The state is stored once, on the first call; code that replays the answer must look for it
    // there.
    EXPECT_EQ(calls[0].providerState, ProviderState::make("cerebras.reasoning", "why"));
    EXPECT_EQ(calls[1].providerState, std::nullopt);

    // Reasoning of maximumBytes characters is already too long to store. The state is then dropped
    // whole instead of cut short, and both calls still complete.
    const std::string huge(ProviderState::maximumBytes, 'x');
    ChatCompletionsStreamDecoder big("m",
                                     Replay::reasoningField("cerebras.reasoning", "reasoning"));
    const auto bigCalls =
        completedCalls(decodeAll(big, {chunk(R"({"reasoning":")" + huge + R"("})"), twoCalls[1]}));
    ASSERT_EQ(bigCalls.size(), 2U);
    EXPECT_EQ(bigCalls[0].providerState, std::nullopt);
}

TEST(ChatCompletionsStreamDecoder, AssemblesToolCallsByTheSlotRules) {
    const auto delta = [](const std::string &calls) {
        return R"({"choices":[{"delta":{"tool_calls":)" + calls + "}}]}";
    };
    struct Case {
        std::string name;
        std::vector<std::string> chunks;
        std::vector<std::pair<std::string, std::string>> calls; // name, argument text
        std::vector<StreamEvent> startEvents;                   // of the named call, in order
    };
    // A chunk finds its call by index, or by identifier when it has no index, and with neither it
    // continues the last one. A new identifier on a used index opens a second call. In the first
    // row the call can't be announced until its name arrives; then the start event comes first,
    // followed by the argument pieces in the order received. In the fourth row the third chunk
    // returns to c1 and so makes no third call.
    const std::vector<Case> cases{
        {"name arrives second",
         {delta(R"([{"index":0,"id":"c1","function":{"arguments":"{\"a\""}}])"),
          delta(R"([{"index":0,"function":{"name":"f","arguments":":1}"}}])")},
         {{"f", R"({"a":1})"}},
         {StreamEvent::toolCallStarted("c1", "f"), StreamEvent::toolCallDelta("c1", "{\"a\""),
          StreamEvent::toolCallDelta("c1", ":1}")}},
        {"same index, new identifier",
         {delta(R"([{"index":0,"id":"c1","function":{"name":"f","arguments":"{}"}}])"),
          delta(R"([{"index":0,"id":"c2","function":{"name":"g","arguments":"{}"}}])")},
         {{"f", "{}"}, {"g", "{}"}},
         {}},
        {"no index, no identifier continues the last call",
         {delta(R"([{"id":"c1","function":{"name":"f","arguments":"{\"q\":"}}])"),
          delta(R"([{"function":{"arguments":"2}"}}])")},
         {{"f", R"({"q":2})"}},
         {}},
        {"no index, new identifiers",
         {delta(R"([{"id":"c1","function":{"name":"f","arguments":"{}"}}])"),
          delta(R"([{"id":"c2","function":{"name":"g","arguments":"{}"}}])"),
          delta(R"([{"id":"c1","function":{"arguments":""}}])")},
         {{"f", "{}"}, {"g", "{}"}},
         {}},
        {"arguments as an object",
         {delta(R"([{"index":0,"id":"c1","function":{"name":"f","arguments":{"b":2}}}])")},
         {{"f", R"({"b":2})"}},
         {}},
        {"a call that never gets a name is dropped",
         {delta(R"([{"index":0,"id":"c1","function":{"arguments":"{}"}}])")},
         {},
         {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChatCompletionsStreamDecoder decoder("m", Replay::none());
        const auto events = decodeAll(decoder, c.chunks);
        const auto calls = completedCalls(events);
        ASSERT_EQ(calls.size(), c.calls.size());
        for (std::size_t i = 0; i < calls.size(); ++i) {
            EXPECT_EQ(calls[i].name, c.calls[i].first);
            EXPECT_EQ(calls[i].arguments, ToolArguments::parse(c.calls[i].second));
        }
        // An empty list means the row doesn't look at start events, not that none are expected.
        if (!c.startEvents.empty()) {
            std::vector<StreamEvent> callEvents;
            for (const auto &event : events) {
                if (event.kind() == StreamEvent::Kind::toolCallStarted ||
                    event.kind() == StreamEvent::Kind::toolCallDelta) {
                    callEvents.push_back(event);
                }
            }
            EXPECT_EQ(callEvents, c.startEvents);
        }
    }
}

TEST(ChatCompletionsStreamDecoder, InventsCallIdentifiersThatDoNotRepeatAcrossAnswers) {
    const std::string unnamed =
        R"({"choices":[{"delta":{"tool_calls":[{"index":3,"function":{"name":"f"}}]}}]})";
    ChatCompletionsStreamDecoder withID("m", Replay::none());
    (void)withID.consume(JSONValue::parse(R"({"id":"resp9","choices":[]})").value());
    auto events = withID.consume(JSONValue::parse(unnamed).value());
    // Built from the response identifier and the index: resp9 and 3 give call_resp9_3. The name is
    // known at once, so the start event needs no finish().
    EXPECT_EQ(events.back(), StreamEvent::toolCallStarted("call_resp9_3", "f"));

    // With no response identifier either, index 3 alone would give both answers the same call
    // identifier, so each decoder must add something of its own.
    std::set<std::string> seen;
    for (int answer = 0; answer < 2; ++answer) {
        ChatCompletionsStreamDecoder decoder("m", Replay::none());
        events = decoder.consume(JSONValue::parse(unnamed).value());
        const auto *started = events.back().as<StreamEvent::ToolCallStarted>();
        ASSERT_NE(started, nullptr);
        EXPECT_TRUE(started->id.starts_with("call_zorva")) << started->id;
        EXPECT_TRUE(started->id.ends_with("_3")) << started->id;
        EXPECT_TRUE(seen.insert(started->id).second) << started->id;
    }
}

TEST(ChatCompletionsStreamDecoder, ReadsFinishReasonsAsStopReasons) {
    const auto finishing = [](const std::string &reason) {
        return R"({"choices":[{"delta":{},"finish_reason":")" + reason + R"("}]})";
    };
    const std::string call =
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"f"}}]}}]})";
    const std::string nameless =
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"arguments":"{}"}}]}}]})";
    struct Case {
        std::vector<std::string> chunks;
        StopReason expected;
    };
    // A completed call outweighs the reported reason: with "stop", or with no reason at all, the
    // result is toolCalls. If the one call was dropped for its missing name, "tool_calls" gives
    // unknown, though the same reason without a trace of a call is still believed. Reasons outside
    // the known words, such as "weird", also give unknown.
    const std::vector<Case> cases{
        {{}, StopReason::unknown},
        {{call}, StopReason::toolCalls},
        {{finishing("stop")}, StopReason::endOfTurn},
        {{call, finishing("stop")}, StopReason::toolCalls},
        {{finishing("tool_calls")}, StopReason::toolCalls},
        {{nameless, finishing("tool_calls")}, StopReason::unknown},
        {{finishing("length")}, StopReason::maxTokens},
        {{finishing("max_tokens")}, StopReason::maxTokens},
        {{finishing("content_filter")}, StopReason::contentFilter},
        {{finishing("stop_sequence")}, StopReason::stopSequence},
        {{finishing("eos")}, StopReason::endOfTurn},
        {{finishing("weird")}, StopReason::unknown},
    };
    for (const auto &c : cases) {
        // back() on an empty vector is undefined, so the row without chunks gets a label of its
        // own.
        SCOPED_TRACE(c.chunks.empty() ? "nothing" : c.chunks.back());
        ChatCompletionsStreamDecoder decoder("m", Replay::none());
        EXPECT_EQ(stopOf(decodeAll(decoder, c.chunks)), c.expected);
    }
}

TEST(ChatCompletionsStreamDecoder, HandlesTheEdgesOfTheDataText) {
    ChatCompletionsStreamDecoder decoder("m", Replay::none());
    EXPECT_TRUE(decoder.consume(std::string_view("  \t ")).empty());
    // A blank text is ignored entirely, so it doesn't count as an event seen.
    EXPECT_FALSE(decoder.sawEvents());
    // The throw leaves the decoder usable: the same object goes on decoding below.
    try {
        (void)decoder.consume(std::string_view("{not json"));
        ADD_FAILURE();
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, ZorvaError::decoding("a stream chunk was not valid JSON"));
    }
    // Choice 1 is not followed; a choice without an index is choice 0.
    auto events = decoder.consume(std::string_view(
        R"({"choices":[{"index":1,"delta":{"content":"no"}},{"delta":{"content":"yes","refusal":"!"}}]})"));
    // Refusal text comes out as ordinary answer text, so "yes" and "!" join.
    EXPECT_EQ(textOf(events, StreamEvent::Kind::textDelta), "yes!");
    // Odd kinds are ignored.
    events = decoder.consume(
        std::string_view(R"({"choices":[{"delta":{"content":5,"tool_calls":"x"}}],"usage":[]})"));
    EXPECT_TRUE(events.empty());
    // Spaces around the marker don't matter. No finish reason came before it, hence unknown.
    events = decoder.consume(std::string_view(" [DONE] "));
    EXPECT_EQ(events.back(), StreamEvent::messageCompleted(StopReason::unknown));
    EXPECT_TRUE(
        decoder.consume(std::string_view(R"({"choices":[{"delta":{"content":"late"}}]})")).empty());

    ChatCompletionsStreamDecoder empty("m", Replay::none());
    // An answer with no chunks still gets a start and a completion, so a consumer sees a whole
    // message; the constructor's model name isn't filled in.
    EXPECT_EQ(empty.finish(), (std::vector{StreamEvent::messageStarted({}),
                                           StreamEvent::messageCompleted(StopReason::unknown)}));
}

TEST(ChatCompletionsStreamDecoder, MapsInStreamErrors) {
    struct Case {
        std::string error;
        ZorvaError expected;
    };
    // Without a code the words of the message choose the error: "rate_limit" with an underscore is
    // a rate limit, while the same words with a space fall through to a server error with 502.
    // Code 404 gives modelNotFound with the decoder's own model name "m", not the message. A plain
    // string is taken as the message itself.
    const std::vector<Case> cases{
        {R"({"message":"rate_limit reached"})",
         ZorvaError::rateLimited(std::nullopt, "rate_limit reached")},
        {R"({"message":"rate limit reached"})", ZorvaError::server(502, "rate limit reached")},
        {R"({"message":"model x","code":404})", ZorvaError::modelNotFound("m")},
        {R"({"message":"Service unavailable"})", ZorvaError::overloaded("Service unavailable")},
        {R"("plain text")", ZorvaError::server(502, "plain text")},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.error);
        ChatCompletionsStreamDecoder decoder("m", Replay::none());
        try {
            (void)decoder.consume(std::string_view(R"({"error":)" + c.error + "}"));
            ADD_FAILURE() << "no error";
        } catch (const ZorvaError &error) {
            EXPECT_EQ(error, c.expected);
        }
    }
    ChatCompletionsStreamDecoder decoder("m", Replay::none());
    // The content in this chunk doesn't reach the caller, because the throw takes the place of the
    // returned events.
    try {
        (void)decoder.consume(
            std::string_view(R"({"choices":[{"delta":{"content":"x"},"finish_reason":"error"}]})"));
        ADD_FAILURE() << "no error";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error, ZorvaError::server(502, "The provider ended the answer with an error."));
    }
}

TEST(ChatCompletionsStreamDecoder, ReadsUsage) {
    using core::TokenUsage;
    // A null pointer or a value that isn't an object gives nullopt, while an empty object gives a
    // usage with nothing filled in.
    EXPECT_EQ(ChatCompletionsStreamDecoder::usage(nullptr), std::nullopt);
    const auto read = [](std::string_view json) {
        const auto value = JSONValue::parse(json).value();
        return ChatCompletionsStreamDecoder::usage(&value);
    };
    EXPECT_EQ(read("[]"), std::nullopt);
    EXPECT_EQ(read("{}"), TokenUsage());
    // Numbers sent as strings are read too, "10" as 10 and "0.5" as 0.5. Two fields report cached
    // tokens here, and prompt_cache_hit_tokens wins: the result holds 4, not 9.
    EXPECT_EQ(read(R"({"prompt_tokens":"10","completion_tokens":2,"prompt_cache_hit_tokens":4,)"
                   R"("cached_tokens":9,"prompt_tokens_details":{"cache_write_tokens":3},)"
                   R"("completion_tokens_details":{"reasoning_tokens":1},"cost":"0.5"})"),
              TokenUsage(10, 2, 4, 3, 1, 0.5));
    // A negative count or cost is treated as if it weren't sent.
    EXPECT_EQ(read(R"({"prompt_tokens":-1,"cost":-2})"), TokenUsage());
}

} // namespace chatCompletionsDecoderTests
} // namespace
} // namespace zorva::providers
