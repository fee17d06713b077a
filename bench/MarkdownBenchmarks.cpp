/*
 * Times the Markdown work behind a displayed answer: a full parse, the same text through cmark
 * alone as a baseline, the refreshes of a growing text, and syntax highlighting. The streaming
 * cases feed prefixes that grow by 16 bytes an iteration and then start over, so their time is an
 * average over short and long texts. What is kept between iterations is the point of comparison:
 * the streaming cases hold on to one parser or go through the colour cache, while the from-scratch
 * case parses each prefix anew.
 */
#include "MarkdownCorpus.hpp"
#include "ZorvaUI/Markdown/CodeHighlighting.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/SyntaxHighlighter.hpp"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <string>

namespace {

using zorva::bench::answer;
using zorva::bench::codeBlock;
using zorva::ui::MarkdownParser;

// A new parser in each iteration keeps chunks of the previous pass from being reused.
void parserCold(benchmark::State &state) {
    const std::string text = answer();
    for (auto _ : state) {
        MarkdownParser parser(6000);
        benchmark::DoNotOptimize(parser.chunks(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(parserCold)->Unit(benchmark::kMillisecond);

void cmarkAlone(benchmark::State &state) {
    const std::string text = answer();
    // Must come before the lookups by name below, which find only registered extensions. Once is
    // enough, so it stays outside the loop.
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        // Extensions belong to a single parser and have to be attached before text is fed, so this
        // is part of the timed work of each pass.
        for (const char *name : {"table", "strikethrough", "tasklist"}) {
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        }
        cmark_parser_feed(parser, text.data(), text.size());
        // The finished tree belongs to the caller, so it is freed separately from the parser.
        cmark_node *document = cmark_parser_finish(parser);
        benchmark::DoNotOptimize(document);
        cmark_node_free(document);
        cmark_parser_free(parser);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(cmarkAlone)->Unit(benchmark::kMillisecond);

// One refresh of a stream at 100 tokens/s, 4 bytes a token, every 0.04 s: 16 new bytes. Each
// iteration is one refresh (the cut, the lookups and the one parse of the grown chunk), and the
// text restarts when the whole answer has been fed.
void streamingRefresh(benchmark::State &state, const std::string &text) {
    // Declared outside the loop so that it can carry unchanged chunks from one refresh to the
    // next.
    MarkdownParser parser(6000);
    std::size_t fed = 16;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.chunks(std::string_view(text).substr(0, fed)));
        // Restarts when the next step would pass the end, so the longest prefix is the largest
        // multiple of 16 that fits. A text of 40 bytes is fed as 16, 32, 16 and so on. The cuts
        // count bytes and may fall inside a multi-byte character.
        fed = fed + 16 > text.size() ? 16 : fed + 16;
    }
}
void streamingAnswer(benchmark::State &state) {
    streamingRefresh(state, answer());
}
void streamingCodeBlock(benchmark::State &state) {
    streamingRefresh(state, codeBlock());
}
BENCHMARK(streamingAnswer)->Unit(benchmark::kMicrosecond);
BENCHMARK(streamingCodeBlock)->Unit(benchmark::kMicrosecond);

// The same refresh parsed from scratch each time, for the ratio.
void streamingFromScratch(benchmark::State &state) {
    const std::string text = answer();
    std::size_t fed = 16;
    for (auto _ : state) {
        benchmark::DoNotOptimize(MarkdownParser::parse(std::string_view(text).substr(0, fed)));
        // Steps exactly as streamingRefresh does; the ratio only means something while both go
        // through the same prefixes.
        fed = fed + 16 > text.size() ? 16 : fed + 16;
    }
}
BENCHMARK(streamingFromScratch)->Unit(benchmark::kMicrosecond);

// The colouring of a code block growing by 16 bytes a refresh, through the colour cache: each
// iteration is one refresh, and the block restarts when the whole code has been fed.
void streamingColouring(benchmark::State &state) {
    // Removes the opening fence by its length, so the code block must begin with exactly this
    // line. The highlighter then gets the code without the fence, and the language separately.
    const std::string text = codeBlock().substr(std::string_view("```swift\n").size());
    const std::optional<std::string> language = "swift";
    std::size_t fed = 16;
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorva::ui::CodeHighlighting::attributed(
            std::string_view(text).substr(0, fed), language));
        fed = fed + 16 > text.size() ? 16 : fed + 16;
    }
}
// The count is fixed because the cost depends on how far the text has grown: each run then covers
// the same prefixes, up to 3125 * 16 = 50,000 bytes if the code is that long.
BENCHMARK(streamingColouring)->Iterations(3125)->Unit(benchmark::kMicrosecond);

// Repeats the line in whole copies while the code stays below the highlighter's cutOff. With a
// line of 30 bytes and a limit of 100, it would stop at 90. A line as long as the limit or longer
// would leave the code empty.
void highlighter(benchmark::State &state, const std::string &language, const std::string &line) {
    std::string code;
    while (code.size() + line.size() < zorva::ui::SyntaxHighlighter::cutOff) {
        code += line;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(zorva::ui::SyntaxHighlighter::tokens(code, language));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * code.size()));
}
BENCHMARK_CAPTURE(highlighter, swift, "swift", "let x: Int = compute(\"a\", 42) // c\n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(highlighter, python, "python", "def f(x):\n    return x * 2  # c\n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(highlighter, cpp, "cpp", "#include <x>\nint main() { return 0; } // c\n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(highlighter, sql, "sql", "SELECT a, b FROM t WHERE c = 'x'; -- c\n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(highlighter, html, "html", "<div class=\"x\">text</div> <!-- c -->\n")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(highlighter, generic, "zig", "const x = f(1); // c\n")
    ->Unit(benchmark::kMillisecond);
// The hex escapes spell UTF-8 bytes, a two-byte letter inside an identifier and a four-byte emoji
// inside a string, so this case covers text where bytes and characters differ in number.
BENCHMARK_CAPTURE(highlighter, nonASCII, "js", "const caf\xC3\xA9 = \"\xF0\x9F\x98\x80\";\n")
    ->Unit(benchmark::kMillisecond);

} // namespace
