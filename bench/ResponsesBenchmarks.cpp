/*
 * Measures what it costs to turn Responses stream events into decoder output. A bare JSON parse of
 * one event gives the base figure, one decoder fed from a ring of 64 events gives the cost of a
 * text chunk, and a new decoder per iteration plays a whole function call in tiny pieces. The
 * events are built before the timed loops, so making their strings isn't counted.
 */
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesStreamDecoder.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using zorva::core::JSONValue;
using zorva::core::SSEEvent;
using zorva::providers::ResponsesStreamDecoder;

// A text delta event of about 1 KB, as the Responses stream sends them.
SSEEvent textDeltaEvent(std::int64_t sequence) {
    std::string delta;
    // Twenty copies of the 45-byte sentence make exactly 900 bytes. The text goes into the JSON
    // below unescaped, so it must hold no quotes, backslashes or line breaks.
    while (delta.size() < 900) {
        delta += "The quick brown fox jumps over the lazy dog. ";
    }
    return SSEEvent{
        "response.output_text.delta",
        R"({"type":"response.output_text.delta","sequence_number":)" +
            zorva::core::numbers::decimal(sequence) +
            R"(,"item_id":"msg_68a1b2c3d4e5f6","output_index":1,"content_index":0,"delta":")" +
            delta + R"(","logprobs":[]})"};
}

// Parsing the event's data alone: the floor the decoder is measured against.
void parseResponsesChunk(benchmark::State &state) {
    const auto event = textDeltaEvent(7);
    for (auto _ : state) {
        auto value = JSONValue::parse(event.data);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * event.data.size()));
}
BENCHMARK(parseResponsesChunk);

// One decoder over a long generated stream: every iteration decodes the next chunk.
void decodeResponsesChunk(benchmark::State &state) {
    std::vector<SSEEvent> events;
    for (std::int64_t i = 0; i < 64; ++i) {
        events.push_back(textDeltaEvent(i));
    }
    ResponsesStreamDecoder decoder("gpt-test", std::nullopt, "openai.reasoning");
    std::size_t next = 0;
    for (auto _ : state) {
        auto out = decoder.consume(events[next]);
        benchmark::DoNotOptimize(out);
        // After event 63 the same decoder gets event 0 again, so the sequence numbers start over
        // while its state carries on.
        next = (next + 1) % events.size();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * events[0].data.size()));
}
BENCHMARK(decodeResponsesChunk);

// range(0) bytes of function-call arguments in 5-byte fragments, through one call: the cost
// must grow linearly with the argument length.
void responsesArgumentFragments(benchmark::State &state) {
    const auto total = static_cast<std::size_t>(state.range(0));
    const std::size_t fragment = 5;
    std::vector<SSEEvent> deltas;
    deltas.reserve(total / fragment);
    // The size need not be a multiple of 5: for 1 << 20 the loop makes 209,716 fragments, which
    // carry four bytes more than `total`.
    for (std::size_t at = 0; at < total; at += fragment) {
        deltas.push_back(SSEEvent{
            std::nullopt,
            R"({"type":"response.function_call_arguments.delta","item_id":"fc_1","delta":"aaaaa"})"});
    }
    const SSEEvent added{
        std::nullopt,
        R"({"type":"response.output_item.added","item":{"type":"function_call","id":"fc_1","call_id":"call_1","name":"write"}})"};
    const SSEEvent completed{std::nullopt, R"({"type":"response.completed","response":{}})"};
    for (auto _ : state) {
        // Each iteration plays one complete response, so it needs a decoder of its own. The item
        // is announced first because the deltas name it only by its id, fc_1.
        ResponsesStreamDecoder decoder("gpt-test", std::nullopt, "openai.reasoning");
        benchmark::DoNotOptimize(decoder.consume(added));
        for (const auto &delta : deltas) {
            benchmark::DoNotOptimize(decoder.consume(delta));
        }
        benchmark::DoNotOptimize(decoder.consume(completed));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
// The second size doubles the first: with linear cost both report about the same bytes per second,
// while quadratic cost would halve the figure.
BENCHMARK(responsesArgumentFragments)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

} // namespace
