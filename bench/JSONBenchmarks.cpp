#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Numbers.hpp"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

namespace {

using zorva::core::JSONValue;

// One chat-completions stream chunk, the most common document the system reads.
const std::string chunk =
    R"({"id":"chatcmpl-9x","object":"chat.completion.chunk","created":1718000000,)"
    R"("model":"gpt-4o-mini","choices":[{"index":0,"delta":{"content":"Hello, wor"},)"
    R"("logprobs":null,"finish_reason":null}]})";

void parseChunk(benchmark::State &state) {
    for (auto _ : state) {
        auto value = JSONValue::parse(chunk);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chunk.size()));
}
BENCHMARK(parseChunk);

void serializeChunk(benchmark::State &state) {
    const JSONValue value = *JSONValue::parse(chunk);
    for (auto _ : state) {
        auto text = value.serialized();
        benchmark::DoNotOptimize(text);
    }
}
BENCHMARK(serializeChunk);

// An object of `count` keys that all start with "é", so none of them takes the ASCII path.
std::string accentedKeys(std::int64_t count) {
    std::string text = "{";
    for (std::int64_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += "\"\xC3\xA9";
        text += zorva::core::numbers::decimal(i);
        text += "\":";
        text += zorva::core::numbers::decimal(i);
    }
    text += '}';
    return text;
}

// Time per key must stay flat as the key count doubles. glibc may hand the freed heap back to the
// system after every iteration at one of the sizes (2k keys here), which then costs more than the
// parse; MALLOC_TRIM_THRESHOLD_=268435456 shows the parse alone.
void parseAccentedKeys(benchmark::State &state) {
    const std::string text = accentedKeys(state.range(0));
    for (auto _ : state) {
        auto value = JSONValue::parse(text);
        benchmark::DoNotOptimize(value);
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parseAccentedKeys)
    ->RangeMultiplier(2)
    ->Range(1 << 10, 1 << 13)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

} // namespace
