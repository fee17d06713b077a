/*
 * Measures the chat-completions path in both directions: parsing and decoding streamed chunks, and
 * encoding a conversation into a request body. The stream benchmarks build their chunks ahead of
 * the timed loop and pick the chunk layout by a number given as the benchmark's argument. The
 * program's global new and delete are replaced by versions that keep a count of live and peak heap
 * bytes. The encoding benchmarks lower the peak to the live count before each pass, so what they
 * report is the extra memory of that pass.
 */
#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsEncoder.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsStreamDecoder.hpp"
#include "ZorvaProviders/MistralProvider/MistralProvider.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

// Live and peak heap bytes of this program, for the encoding benchmarks' memory figures.
namespace {
// Atomic because allocations may come from several threads. Both count the bytes asked for,
// without the header that allocate adds.
std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

// Puts a 16-byte header holding the size in front of the block, so that release can tell how much
// to subtract. A request for 100 bytes takes 116 from malloc and counts as 100. Sixteen bytes, not
// just the size of the number, keep the returned pointer on malloc's usual 16-byte alignment on
// 64-bit platforms.
void *allocate(std::size_t size) {
    void *p = std::malloc(size + 16);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    *static_cast<std::size_t *>(p) = size;
    // fetch_add returns the total before the addition, so the size is added again to get the new
    // one.
    const auto now = liveBytes.fetch_add(size) + size;
    auto peak = peakBytes.load();
    // A failed exchange reloads peak with the current value. The loop thus ends when this total is
    // stored or when another thread has already recorded one at least as high.
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return static_cast<char *>(p) + 16;
}

// Takes pointers made by allocate, or null, which delete must accept. It steps back over the
// header, since free needs the address malloc returned.
void release(void *p) noexcept {
    if (p == nullptr) {
        return;
    }
    void *start = static_cast<char *>(p) - 16;
    liveBytes.fetch_sub(*static_cast<std::size_t *>(start));
    std::free(start);
}
} // namespace

// These replacements have to stay together: a block from plain malloc has no header, and release
// would read a size from whatever lies before it.
void *operator new(std::size_t size) {
    return allocate(size);
}
void *operator new[](std::size_t size) {
    return allocate(size);
}
void operator delete(void *p) noexcept {
    release(p);
}
void operator delete[](void *p) noexcept {
    release(p);
}
// The sized forms ignore the size passed in, as the header already has it.
void operator delete(void *p, std::size_t) noexcept {
    release(p);
}
void operator delete[](void *p, std::size_t) noexcept {
    release(p);
}

namespace {

using namespace zorva;
using core::JSONValue;
using providers::ChatCompletionsDialect;
using providers::ChatCompletionsStreamDecoder;
using Replay = ChatCompletionsDialect::Replay;

// Text of `length` characters that changes with `seed`, JSON-safe.
std::string words(std::size_t length, std::size_t seed) {
    // The pool has 50 characters and 7 shares no factor with 50, so the walk visits each of them
    // before repeating. Seed 0 reads positions 0, 7, 14 and 21, which gives "lpl " as a start.
    // Letters and spaces need no escaping in JSON.
    static constexpr std::string_view pool = "lorem ipsum dolor sit amet consectetur adipiscing ";
    std::string text;
    text.reserve(length);
    for (std::size_t i = 0; text.size() < length; ++i) {
        text += pool[(i * 7 + seed) % pool.size()];
    }
    return text;
}

// About 1 KB chunks of one vendor's stream shape.
enum class Shape { plainText, reasoningContent, thinkingChunks, reasoningDetails };

// The head opens the first choice's delta and the tail closes it, so each case supplies just the
// delta object. The length does not depend on i, which makes the chunks of one shape equally long.
std::string chunk(Shape shape, std::size_t i) {
    const std::string head =
        R"({"id":"chatcmpl-bench","object":"chat.completion.chunk","created":1765843200,)"
        R"("model":"bench-model","choices":[{"index":0,"delta":)";
    const std::string tail = R"(,"finish_reason":null}]})";
    const auto text = words(860, i);
    switch (shape) {
    case Shape::plainText:
        return head + R"({"content":")" + text + R"("})" + tail;
    case Shape::reasoningContent:
        return head + R"({"content":null,"reasoning_content":")" + text + R"("})" + tail;
    case Shape::thinkingChunks:
        return head + R"({"content":[{"type":"thinking","thinking":[{"type":"text","text":")" +
               text + R"("}]}]})" + tail;
    case Shape::reasoningDetails:
        return head + R"({"reasoning":")" + words(400, i) +
               R"(","reasoning_details":[{"type":"reasoning.text","index":0,"text":")" +
               words(400, i + 1) + R"("}]})" + tail;
    }
    return {};
}

// Pairs each shape with the replay setting for the field its chunks carry; the two switches have
// to change together.
Replay replayOf(Shape shape) {
    switch (shape) {
    case Shape::plainText:
        return Replay::none();
    case Shape::reasoningContent:
        return Replay::reasoningField("deepseek.reasoning_content", "reasoning_content");
    case Shape::thinkingChunks:
        return Replay::thinkingChunks("mistral.thinking");
    case Shape::reasoningDetails:
        return Replay::reasoningDetails("openrouter.reasoning_details");
    }
    return Replay::none();
}

constexpr std::size_t streamLength = 1000;

std::vector<std::string> stream(Shape shape) {
    std::vector<std::string> chunks;
    for (std::size_t i = 0; i < streamLength; ++i) {
        chunks.push_back(chunk(shape, i));
    }
    return chunks;
}

void BM_ParseChunk(benchmark::State &state) {
    const auto chunks = stream(static_cast<Shape>(state.range(0)));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(JSONValue::parse(chunks[i++ % chunks.size()]));
    }
    // The size of the first chunk stands for the others because they are equally long.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks[0].size()));
}

// One decoder per generated stream of 1,000 chunks, as in one long answer.
void BM_DecodeChunk(benchmark::State &state) {
    const auto shape = static_cast<Shape>(state.range(0));
    const auto chunks = stream(shape);
    auto decoder = std::make_unique<ChatCompletionsStreamDecoder>("bench-model", replayOf(shape));
    std::size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(decoder->consume(std::string_view(chunks[i])));
        // After 1,000 chunks a new decoder starts the stream again, so the text one has gathered
        // stays bounded by one answer. Replacing it, and destroying the old one, happens with the
        // timer paused.
        if (++i == chunks.size()) {
            state.PauseTiming();
            i = 0;
            decoder =
                std::make_unique<ChatCompletionsStreamDecoder>("bench-model", replayOf(shape));
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks[0].size()));
}

// Parsing each chunk and keeping a copy of its delta text for the whole stream: the least a
// decoder that must replay the text does. The copies land in memory the stream has not touched
// before, so this is the floor of the replaying shapes, page faults included.
void BM_ParseAndKeepChunk(benchmark::State &state) {
    const auto chunks = stream(static_cast<Shape>(state.range(0)));
    auto kept = std::make_unique<std::vector<std::string>>();
    std::size_t i = 0;
    for (auto _ : state) {
        const auto parsed = JSONValue::parse(chunks[i]);
        // Follows choices[0].delta without checking for null, which holds for the chunks built
        // above. The typed zero selects the lookup by index, where a bare 0 could also be read as
        // a null pointer.
        const auto *delta = (*(*(*parsed)["choices"])[std::int64_t{0}])["delta"];
        for (const auto *key : {"content", "reasoning_content"}) {
            // For plain text the content is kept. In the reasoning shape content is null, not a
            // string, so just the reasoning text is copied.
            if (const auto *member = (*delta)[key]; member != nullptr && member->stringValue()) {
                kept->push_back(*member->stringValue());
            }
        }
        if (++i == chunks.size()) {
            state.PauseTiming();
            i = 0;
            kept = std::make_unique<std::vector<std::string>>();
            state.ResumeTiming();
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * chunks[0].size()));
}

void shapes(benchmark::internal::Benchmark *bench) {
    // Has to match the number of Shape values, whose numbers run from 0 to 3.
    for (int shape = 0; shape < 4; ++shape) {
        bench->Arg(shape);
    }
    bench->ArgNames({"shape"});
}
BENCHMARK(BM_ParseChunk)->Apply(shapes);
BENCHMARK(BM_DecodeChunk)->Apply(shapes);
// Just the first two shapes, whose text is a plain string in one of the two members looked up; the
// others nest it in arrays.
BENCHMARK(BM_ParseAndKeepChunk)->Arg(0)->Arg(1)->ArgNames({"shape"});

// Tool-call arguments of `range(0)` bytes in 5-byte fragments, through the decoder and its finish.
void BM_ToolArgumentFragments(benchmark::State &state) {
    const auto total = static_cast<std::size_t>(state.range(0));
    std::vector<std::string> chunks;
    // Opens the arguments object and its text string; the last chunk closes both, so the joined
    // fragments are complete JSON.
    chunks.push_back(
        R"({"id":"r","choices":[{"delta":{"tool_calls":[{"index":0,"id":"c","function":{"name":"write","arguments":"{\"text\":\""}}]}}]})");
    // Rounds up to whole fragments: 1,048,576 bytes take 209,716 of them.
    for (std::size_t sent = 0; sent < total; sent += 5) {
        chunks.push_back(
            R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":")" +
            words(5, sent) + R"("}}]}}]})");
    }
    chunks.push_back(
        R"({"choices":[{"delta":{"tool_calls":[{"index":0,"function":{"arguments":"\"}"}}]},"finish_reason":"tool_calls"}]})");
    for (auto _ : state) {
        ChatCompletionsStreamDecoder decoder("bench-model", Replay::none());
        for (const auto &text : chunks) {
            benchmark::DoNotOptimize(decoder.consume(std::string_view(text)));
        }
        benchmark::DoNotOptimize(decoder.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * total));
}
// The second size doubles the first. Linear cost shows as about twice the time, quadratic cost as
// about four times.
BENCHMARK(BM_ToolArgumentFragments)->Arg(1 << 20)->Arg(2 << 20)->Unit(benchmark::kMillisecond);

core::GenerationRequest conversation(std::size_t messages, std::size_t images,
                                     std::size_t imageBytes) {
    core::GenerationRequest request{core::ModelRef(core::ProviderKind::mistral, "bench-model"),
                                    "You are a careful assistant.",
                                    {},
                                    {}};
    for (int t = 0; t < 8; ++t) {
        request.tools.push_back(
            {"tool" + std::to_string(t), words(200, t),
             JSONValue::object(
                 {{"type", "object"},
                  {"properties",
                   JSONValue::object({{"q", JSONValue::object({{"type", "string"}})}})}})});
    }
    for (std::size_t m = 0; m < messages; ++m) {
        switch (m % 3) {
        case 0:
            request.messages.push_back(core::PromptMessage::user(words(600, m)));
            break;
        case 1:
            request.messages.push_back(core::PromptMessage::assistant(
                words(300, m),
                {core::ToolCall{"call" + std::to_string(m), "tool1",
                                JSONValue::object({{"q", words(80, m)}}), std::nullopt}}));
            break;
        default:
            // Answers the assistant message just before it: message 5 refers to call4, made by
            // message 4. This case first occurs at m = 2, so m - 1 cannot wrap around.
            request.messages.push_back(
                core::PromptMessage::tool(words(500, m), "call" + std::to_string(m - 1), "tool1"));
        }
    }
    for (std::size_t i = 0; i < images; ++i) {
        std::vector<std::uint8_t> data(imageBytes);
        for (std::size_t b = 0; b < data.size(); ++b) {
            // Wraps modulo 256, and i shifts the pattern so that the images differ.
            data[b] = static_cast<std::uint8_t>(b * 31 + i);
        }
        request.messages.push_back(
            core::PromptMessage::user("look", {{std::move(data), "image/png"}}));
    }
    return request;
}

// The body encoded once and serialised once into the request, as one attempt does.
void encode(benchmark::State &state, const core::GenerationRequest &request) {
    const auto dialect = providers::MistralProvider::dialect();
    const auto url = core::URL::parse("https://bench.invalid/v1/chat/completions").value();
    std::size_t sent = 0;
    std::size_t peakAbove = 0;
    for (auto _ : state) {
        const auto before = liveBytes.load();
        // Without this, the peak would still hold the building of the request or an earlier pass.
        peakBytes.store(before);
        const auto body = providers::ChatCompletionsEncoder::body(request, dialect);
        const auto built = providers::ProviderHTTP::streamRequest(url, body);
        sent = built.httpBody->size();
        // Read while the body and the built request are both alive. The value left after the loop
        // is that of the last pass.
        peakAbove = peakBytes.load() - before;
        benchmark::DoNotOptimize(built);
    }
    state.counters["bytesSent"] = static_cast<double>(sent);
    state.counters["peakAboveRequest"] = static_cast<double>(peakAbove);
    // A peak of 250 bytes for 100 sent reads as 2.5.
    state.counters["peakPerBytesSent"] = static_cast<double>(peakAbove) / static_cast<double>(sent);
}

void BM_EncodeConversation(benchmark::State &state) {
    encode(state, conversation(100, 0, 0));
}
BENCHMARK(BM_EncodeConversation)->Unit(benchmark::kMicrosecond);

void BM_EncodeFourLargeImages(benchmark::State &state) {
    // Four images of 20 MB are 80 MB of raw data. They are allocated before encode takes its
    // baseline, so they are not part of the reported peak.
    encode(state, conversation(4, 4, 20'000'000));
}
BENCHMARK(BM_EncodeFourLargeImages)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
