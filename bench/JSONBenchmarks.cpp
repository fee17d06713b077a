#include "ZorvaCore/Domain/JSONValue.hpp"

#include <benchmark/benchmark.h>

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

} // namespace
