/*
 * Times redaction on two inputs, a short error body with a key in it and a 4000-character message,
 * and then the whole mapping of an HTTP 401 that is given the same error body. Each loop hands its
 * result to DoNotOptimize so that the compiler keeps the work. The two redaction runs report bytes
 * of input per second, which makes their different lengths comparable.
 */
#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using zorva::core::Redactor::redact;

// A provider's error body with a key in it, as the HTTP error mapping sees it.
const std::string errorBody =
    R"({"error":{"message":"Incorrect API key provided: sk-proj-abc123DEF456ghi789. You can )"
    R"(find your API key at https://platform.openai.com/account/api-keys.","type":)"
    R"("invalid_request_error","code":"invalid_api_key"}})";

void redactErrorBody(benchmark::State &state) {
    for (auto _ : state) {
        auto text = redact(errorBody);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * errorBody.size()));
}
BENCHMARK(redactErrorBody);

// The longest text the HTTP error mapping redacts: 4000 characters.
void redactLongMessage(benchmark::State &state) {
    std::string message;
    while (message.size() < 4000) {
        message += "The upstream service said: request rejected, Bearer abcdef123456 ";
    }
    // Copies of 65 bytes overshoot the limit: 62 of them make 4030 bytes, and the cut drops the
    // last 30.
    message.resize(4000);
    for (auto _ : state) {
        auto text = redact(message);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * message.size()));
}
BENCHMARK(redactLongMessage);

void mapHTTPErrorWithKey(benchmark::State &state) {
    for (auto _ : state) {
        auto error = zorva::core::mapHTTPError(401, "invalid_api_key", errorBody, std::nullopt,
                                               std::nullopt);
        benchmark::DoNotOptimize(error);
    }
}
BENCHMARK(mapHTTPErrorWithKey);

} // namespace
