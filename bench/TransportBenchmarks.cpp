/*
 * Measures how fast a chat-completions body is cut into lines and turned into events: splitting
 * alone, parsing alone, and the two chained. One body of about 50 MB is built on first use and
 * shared by the three benchmarks. The parser's own run splits it once before its timed loop, so
 * splitting is not in its figures. The other two feed the body in read-sized pieces, so lines cut
 * by a piece's edge are part of the work. Splitter and parser are made anew in each iteration, so
 * nothing carries over.
 */
#include "ZorvaCore/Transport/LineSplitter.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

using zorva::core::LineSplitter;
using zorva::core::SSEParser;

constexpr std::size_t streamBytes = 50'000'000;
// What a socket read typically hands over.
constexpr std::size_t readSize = 16'384;

// A recorded-style chat-completions stream: one event per token, a keep-alive comment now and
// then, CRLF line ends on some servers.
const std::string &chatStream() {
    // Built once, by the first caller, ahead of that benchmark's timed loop. The views taken of it
    // stay valid because it lives until the program exits.
    static const std::string stream = [] {
        const std::vector<std::string> words{"The",   " quick", " brown", " fox",  " jumps",
                                             " over", " the",   " lazy",  " dog.", " Ça",
                                             " va",   " très",  " bien",  " —",    " 🙂"};
        std::string out;
        // The loop stops after passing the limit, so the spare 512 bytes hold the last event and
        // the closing line without a reallocation.
        out.reserve(streamBytes + 512);
        std::size_t index = 0;
        while (out.size() < streamBytes) {
            const char *end = index % 7 == 0 ? "\r\n" : "\n";
            out +=
                R"(data: {"id":"chatcmpl-9xK2","object":"chat.completion.chunk","created":1718000000,)"
                R"("model":"gpt-4o-mini","system_fingerprint":"fp_0aa8d3e20b","choices":[{"index":0,)"
                R"("delta":{"content":")" +
                words[index % words.size()] + R"("},"logprobs":null,"finish_reason":null}]})";
            out += end;
            // The second line end makes the blank line that closes an event in SSE.
            out += end;
            // One line end only, so the comment stands directly before the next event's data line.
            if (index % 50 == 0) {
                out += ": keep-alive\n";
            }
            ++index;
        }
        out += "data: [DONE]\n\n";
        return out;
    }();
    return stream;
}

std::vector<std::string> chatLines() {
    std::vector<std::string> lines;
    LineSplitter splitter;
    (void)splitter.append(chatStream(),
                          [&](std::string line) { lines.push_back(std::move(line)); });
    return lines;
}

void lineSplitter(benchmark::State &state) {
    const std::string_view body = chatStream();
    std::size_t lines = 0;
    for (auto _ : state) {
        LineSplitter splitter;
        // The last piece is shorter when the size is no multiple of readSize; substr clips it.
        for (std::size_t at = 0; at < body.size(); at += readSize) {
            (void)splitter.append(body.substr(at, readSize), [&](std::string line) {
                benchmark::DoNotOptimize(line.data());
                ++lines;
            });
        }
        (void)splitter.finish();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    // The counter already runs over all iterations, so it is not multiplied by them as the bytes
    // are.
    state.SetItemsProcessed(static_cast<int64_t>(lines)); // lines per second
}
BENCHMARK(lineSplitter)->Unit(benchmark::kMillisecond);

void sseParser(benchmark::State &state) {
    const auto lines = chatLines();
    std::size_t bytes = 0;
    for (const auto &line : lines) {
        // The added byte stands for the line break.
        bytes += line.size() + 1;
    }
    std::size_t events = 0;
    for (auto _ : state) {
        SSEParser parser;
        for (const auto &line : lines) {
            if (auto event = parser.feed(line)) {
                benchmark::DoNotOptimize(event->data.data());
                ++events;
            }
        }
        benchmark::DoNotOptimize(parser.finish());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * lines.size()));
    state.counters["events"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(sseParser)->Unit(benchmark::kMillisecond);

// The whole road from body bytes to events, as a provider stream runner sees it.
void splitterAndParser(benchmark::State &state) {
    const std::string_view body = chatStream();
    std::size_t events = 0;
    for (auto _ : state) {
        LineSplitter splitter;
        SSEParser parser;
        for (std::size_t at = 0; at < body.size(); at += readSize) {
            (void)splitter.append(body.substr(at, readSize), [&](std::string line) {
                // Parsing happens inside the splitter's callback, line by line, so no list of
                // lines is stored.
                if (auto event = parser.feed(line)) {
                    benchmark::DoNotOptimize(event->data.data());
                    ++events;
                }
            });
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.counters["events"] =
        benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsRate);
}
BENCHMARK(splitterAndParser)->Unit(benchmark::kMillisecond);

} // namespace
