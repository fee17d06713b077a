/*
 * Benchmarks the Anthropic and Gemini adapters on synthetic input: decoding streamed answers,
 * building request bodies with large images, and reading model lists. Most inputs are built once
 * in function-local statics and handed out by reference, so repeated runs work on identical data.
 * Decoding and list reading have parse-only runs over the same text, which serve as the baseline
 * for the work done beyond JSON parsing. The image runs also read the shared heap counters, which
 * are reset at the start of each iteration. The last benchmark has several threads using one
 * signature store.
 */
#include "HeapCounter.hpp"
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicProvider.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicStreamDecoder.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiProvider.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiStreamDecoder.hpp"
#include "ZorvaProviders/GeminiProvider/ThoughtSignatureStore.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

namespace {

using zorva::bench::liveBytes;
using zorva::bench::peakBytes;

using namespace zorva;
using core::JSONValue;
using core::SSEEvent;

// Text pieces per stream. The Anthropic stream adds five framing events, making 20,005, and the
// Gemini one adds a closing chunk, making 20,001. The output_tokens literal in message_delta
// repeats this number and has to be changed with it.
constexpr int streamChunks = 20'000;

// These pieces are spliced into JSON literals without escaping, so an entry must not contain a
// quote, a backslash or a control character. The leading spaces let the joined pieces read as
// running text, and the accented letters, dash and emoji put multi-byte UTF-8 in the stream.
const std::vector<std::string> &words() {
    static const std::vector<std::string> list{"The",   " quick", " brown", " fox",  " jumps",
                                               " over", " the",   " lazy",  " dog.", " Ça va",
                                               " très", " bien",  " —",     " 🙂"};
    return list;
}

// One answer's events as the vendor sends them: start, a long text block, stop.
const std::vector<SSEEvent> &anthropicEvents() {
    // The lambda runs once, on the first call; later calls return the same vector.
    static const std::vector<SSEEvent> events = [] {
        std::vector<SSEEvent> out;
        out.push_back({"message_start",
                       R"({"type":"message_start","message":{"id":"msg_1","model":"claude-opus-5",)"
                       R"("usage":{"input_tokens":472,"output_tokens":2}}})"});
        out.push_back(
            {"content_block_start",
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})"});
        // The index wraps over the 14 pieces, so i = 14 yields "The" again. The raw literal ends
        // just inside the opening quote of the text value, and the short tail closes the string,
        // the delta and the event.
        for (int i = 0; i < streamChunks; ++i)
            out.push_back(
                {"content_block_delta",
                 R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                     words()[i % words().size()] + "\"}}"});
        out.push_back({"content_block_stop", R"({"type":"content_block_stop","index":0})"});
        out.push_back({"message_delta",
                       R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},)"
                       R"("usage":{"output_tokens":20000}})"});
        out.push_back({"message_stop", R"({"type":"message_stop"})"});
        return out;
    }();
    return events;
}

const std::vector<std::string> &geminiChunks() {
    static const std::vector<std::string> chunks = [] {
        std::vector<std::string> out;
        // The running index goes into candidatesTokenCount, so the usage block changes from chunk
        // to chunk, from 0 up to 19,999.
        for (int i = 0; i < streamChunks; ++i)
            out.push_back(
                R"({"candidates":[{"content":{"parts":[{"text":")" + words()[i % words().size()] +
                R"("}],"role":"model"},"index":0}],"usageMetadata":{"promptTokenCount":12,)"
                R"("candidatesTokenCount":)" +
                std::to_string(i) +
                R"(,"totalTokenCount":40},"modelVersion":"gemini-3-pro","responseId":"aBcD"})");
        // The closing chunk has no parts and no usage block, only the finish reason, so the last
        // usage figures in the stream are those of the chunk before it.
        out.push_back(
            R"({"candidates":[{"content":{"parts":[]},"finishReason":"STOP"}],"responseId":"aBcD"})");
        return out;
    }();
    return chunks;
}

void anthropicDecode(benchmark::State &state) {
    for (auto _ : state) {
        // Each pass gets a new decoder, because the events replay a whole answer from
        // message_start and must not meet state from the previous pass.
        providers::AnthropicStreamDecoder decoder("claude-opus-5", "t");
        for (const SSEEvent &event : anthropicEvents())
            benchmark::DoNotOptimize(decoder.consume(event));
    }
    // Counts events rather than passes, so the reported rate is events per second and can be
    // compared directly with anthropicParseOnly.
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(anthropicEvents().size()));
}
BENCHMARK(anthropicDecode)->Unit(benchmark::kMillisecond);

// Parses the data of the same events and discards the result. The gap between this and
// anthropicDecode is the cost of everything beyond a bare parse.
void anthropicParseOnly(benchmark::State &state) {
    for (auto _ : state)
        for (const SSEEvent &event : anthropicEvents())
            benchmark::DoNotOptimize(JSONValue::parse(event.data));
    state.SetItemsProcessed(state.iterations() *
                            static_cast<std::int64_t>(anthropicEvents().size()));
}
BENCHMARK(anthropicParseOnly)->Unit(benchmark::kMillisecond);

void geminiDecode(benchmark::State &state) {
    // One store serves the decoders of all passes, which keeps its construction out of the loop.
    // The chunks carry no thought signatures.
    providers::ThoughtSignatureStore store;
    for (auto _ : state) {
        providers::GeminiStreamDecoder decoder("gemini-3-pro", store, "t");
        for (const std::string &chunk : geminiChunks())
            benchmark::DoNotOptimize(decoder.consume(chunk));
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(geminiChunks().size()));
}
BENCHMARK(geminiDecode)->Unit(benchmark::kMillisecond);

void geminiParseOnly(benchmark::State &state) {
    for (auto _ : state)
        for (const std::string &chunk : geminiChunks())
            benchmark::DoNotOptimize(JSONValue::parse(chunk));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(geminiChunks().size()));
}
BENCHMARK(geminiParseOnly)->Unit(benchmark::kMillisecond);

// A tool input of `range(0)` bytes arriving in 5-byte input-JSON deltas; time per byte must stay
// flat as the input grows.
void anthropicToolInput(benchmark::State &state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    std::string input = R"({"content":")";
    // The opening is 12 bytes long and the closing quote and brace take 2, so the loop stops at
    // bytes - 2 and the result is exactly the requested size; any request below 14 still gives 14.
    // The letter is picked by the current length, so the first one added is "c" (12 % 10 = 2).
    while (input.size() + 2 < bytes)
        input += "abcdefghij"[input.size() % 10];
    input += "\"}";
    std::vector<SSEEvent> events;
    events.push_back(
        {std::nullopt,
         R"({"type":"content_block_start","index":0,"content_block":{"type":"tool_use","id":"toolu_1","name":"write","input":{}}})"});
    // For 262,144 bytes this makes 52,429 deltas, the last holding 4 bytes, since substr stops at
    // the end of the string.
    for (std::size_t at = 0; at < input.size(); at += 5) {
        // A fragment is a slice of JSON text that must itself travel as a JSON string. The first
        // one is {"con, whose quote would end the string early, so serialized() supplies the
        // quoting and escaping.
        const JSONValue fragment(input.substr(at, 5));
        events.push_back(
            {std::nullopt,
             R"({"type":"content_block_delta","index":0,"delta":{"type":"input_json_delta","partial_json":)" +
                 fragment.serialized() + "}}"});
    }
    events.push_back({std::nullopt, R"({"type":"content_block_stop","index":0})"});
    for (auto _ : state) {
        providers::AnthropicStreamDecoder decoder("claude-opus-5", "t");
        for (const SSEEvent &event : events)
            benchmark::DoNotOptimize(decoder.consume(event));
    }
    // Counts only the tool input, not the JSON wrapped around each delta, so the rate is per byte
    // of assembled input.
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.size()));
}
// The size doubles at each step. Linear decoding keeps bytes per second level, whereas re-reading
// the whole accumulated input on every delta would roughly halve the rate each time.
BENCHMARK(anthropicToolInput)
    ->Arg(256 << 10)
    ->Arg(512 << 10)
    ->Arg(1 << 20)
    ->Unit(benchmark::kMillisecond);

core::GenerationRequest imageRequest(core::ProviderKind kind, std::string model) {
    core::GenerationRequest request{.model = core::ModelRef(kind, std::move(model)),
                                    .parameters = {}};
    std::vector<core::ImageInput> images;
    // Four images of 20 MiB, 80 MiB in all. Each is filled with its own index, so the bytes are
    // not real PNG data despite the media type.
    for (int i = 0; i < 4; ++i)
        images.push_back(core::ImageInput{
            std::vector<std::uint8_t>(20u << 20, static_cast<std::uint8_t>(i)), "image/png"});
    request.messages = {core::PromptMessage::user("Describe these.", std::move(images))};
    return request;
}

// Encodes and serialises the body; counters: peak heap above the start, as a multiple of the
// image bytes, and of the kept body plus the bytes sent.
template <class Encode>
void encodeImages(benchmark::State &state, const core::GenerationRequest &request, Encode encode) {
    // Repeats the image count and size used in imageRequest; the two must change together or the
    // ratios lose their meaning.
    const double imageBytes = 4.0 * (20u << 20);
    double peakRatio = 0;
    double bodyRatio = 0;
    double encodePeak = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        // Resetting the peak to the current live size stops an earlier, higher peak from being
        // charged to this iteration.
        peakBytes.store(before);
        std::size_t kept = 0;
        std::size_t sent = 0;
        {
            const JSONValue body(encode(request));
            // Must be read before the body is serialised, so that it covers the encoding step
            // alone.
            encodePeak = static_cast<double>(peakBytes.load() - before);
            // The body stays alive while the text is produced, so the peak includes both. If the
            // images are held as base64, each copy is about 4/3 of the image bytes, which puts
            // peakOverImages near 2.67 and peakOverBodyPlusSent near 1.
            const std::string bytes = body.data();
            sent = bytes.size();
            kept = sent; // the body's strings hold what is serialised, give or take the syntax
            benchmark::DoNotOptimize(bytes.data());
        }
        const double peak = static_cast<double>(peakBytes.load() - before);
        // Overwritten on every pass, so the counters report the last iteration, not an average or
        // a maximum.
        peakRatio = peak / imageBytes;
        bodyRatio = peak / static_cast<double>(kept + sent);
    }
    state.counters["peakOverImages"] = peakRatio;
    state.counters["peakOverBodyPlusSent"] = bodyRatio;
    state.counters["encodePeakOverImages"] = encodePeak / imageBytes;
}

void anthropicEncodeImages(benchmark::State &state) {
    // Static, so the 80 MiB of images is allocated before encodeImages takes its starting figure
    // and does not count towards the peak.
    static const auto request = imageRequest(core::ProviderKind::anthropic, "claude-opus-5");
    encodeImages(state, request,
                 [](const auto &r) { return providers::AnthropicProvider::body(r); });
}
BENCHMARK(anthropicEncodeImages)->Unit(benchmark::kMillisecond)->Iterations(3);

void geminiEncodeImages(benchmark::State &state) {
    static const auto request = imageRequest(core::ProviderKind::google, "gemini-3-pro");
    // Created before the measurement starts, and captured by reference so that all iterations
    // encode against the same store.
    providers::ThoughtSignatureStore store;
    encodeImages(state, request,
                 [&](const auto &r) { return providers::GeminiProvider::body(r, store); });
}
BENCHMARK(geminiEncodeImages)->Unit(benchmark::kMillisecond)->Iterations(3);

const std::string &anthropicPage() {
    static const std::string page = [] {
        std::string text = R"({"data":[)";
        for (int i = 0; i < 1000; ++i) {
            if (i > 0)
                text += ',';
            text +=
                R"({"type":"model","id":"claude-model-)" + std::to_string(i) +
                R"(","display_name":"Claude Model )" + std::to_string(i) +
                R"(","created_at":"2026-02-24T00:00:00Z","max_input_tokens":200000,"max_tokens":64000,)"
                R"("capabilities":{"image_input":{"supported":true},"thinking":{"supported":true}}})";
        }
        // The last_id matches the final entry of the loop above, index 999, and has to follow if
        // the entry count changes.
        return text + R"(],"has_more":false,"last_id":"claude-model-999"})";
    }();
    return page;
}

const std::string &geminiPage() {
    static const std::string page = [] {
        std::string text = R"({"models":[)";
        for (int i = 0; i < 1000; ++i) {
            if (i > 0)
                text += ',';
            text +=
                R"({"name":"models/gemini-model-)" + std::to_string(i) +
                R"(","displayName":"Gemini Model )" + std::to_string(i) +
                R"(","description":"A mid-size multimodal model that supports up to 1 million tokens.",)"
                R"("inputTokenLimit":1048576,"outputTokenLimit":65536,"supportedGenerationMethods":)"
                R"(["generateContent","countTokens"],"thinking":true})";
        }
        return text + "]}";
    }();
    return page;
}

void anthropicListParse(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(JSONValue::parse(anthropicPage()));
}
BENCHMARK(anthropicListParse)->Unit(benchmark::kMicrosecond);

void anthropicListMap(benchmark::State &state) {
    // Parsed once, outside the loop, so only the mapping is timed. The result is dereferenced
    // unchecked, which relies on anthropicPage() producing valid JSON.
    const JSONValue page = *JSONValue::parse(anthropicPage());
    // One timestamp is shared by all models, which keeps clock reads out of the timing.
    const core::Date now = core::now();
    // One iteration maps all 1,000 models, so a reported 1,000 microseconds means 1 microsecond
    // per model.
    for (auto _ : state)
        for (const JSONValue &model : *page["data"]->arrayValue())
            benchmark::DoNotOptimize(providers::AnthropicProvider::modelInfo(model, now));
}
BENCHMARK(anthropicListMap)->Unit(benchmark::kMicrosecond);

void geminiListParse(benchmark::State &state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(JSONValue::parse(geminiPage()));
}
BENCHMARK(geminiListParse)->Unit(benchmark::kMicrosecond);

void geminiListMap(benchmark::State &state) {
    const JSONValue page = *JSONValue::parse(geminiPage());
    const core::Date now = core::now();
    for (auto _ : state)
        for (const JSONValue &model : *page["models"]->arrayValue())
            benchmark::DoNotOptimize(providers::GeminiProvider::modelInfo(model, now));
}
BENCHMARK(geminiListMap)->Unit(benchmark::kMicrosecond);

// Eight threads share one store, each storing and looking up its own identifiers.
void signatureStore(benchmark::State &state) {
    // Static, so the threads contend for one instance; a plain local would give each thread its
    // own.
    static providers::ThoughtSignatureStore store;
    const std::string prefix = "call-" + std::to_string(state.thread_index()) + "-";
    std::int64_t n = 0;
    for (auto _ : state) {
        // Each thread cycles through 64 identifiers, for example call-3-0 to call-3-63, so eight
        // threads use 512 distinct ones and later rounds store under identifiers already used.
        const std::string id = prefix + std::to_string(n++ % 64);
        store.store("signature", id);
        benchmark::DoNotOptimize(store.signature(id));
    }
    state.SetItemsProcessed(state.iterations());
}
// Wall-clock time is used so that time spent waiting on other threads counts; CPU time would leave
// it out.
BENCHMARK(signatureStore)->Threads(8)->UseRealTime();

} // namespace
