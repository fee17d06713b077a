#include "ZorvaUI/Markdown/MarkdownParser.hpp"
#include "ZorvaUI/Markdown/SyntaxHighlighter.hpp"

#include <benchmark/benchmark.h>
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>

#include <string>

namespace {

using zorva::ui::MarkdownParser;

// About 50 KB of answer: prose, lists, three code blocks, a table and formulas.
std::string answer() {
    std::string text;
    int section = 0;
    while (text.size() < 50'000) {
        const std::string n = std::to_string(section);
        text += "## Step " + n + "\n\n";
        text += "The *energy* of the system is $E = mc^2$, and **each** term of "
                "$$\\sum_{i=1}^{n} x_i$$ is bounded; see [the notes](https://example.com/" +
                n + ").\n\n";
        text += "- first point with `code`\n- point " + n + "\n  - nested detail\n\n";
        if (section % 8 == 0) {
            text += "```python\n";
            for (int i = 0; i < 30; ++i) {
                text += "def f" + std::to_string(i) + "(x):\n    return x * " + std::to_string(i) +
                        "  # scale\n";
            }
            text += "```\n\n";
        }
        if (section == 4) {
            text += "| name | value | note |\n|:--|--:|:-:|\n";
            for (int i = 0; i < 20; ++i) {
                text += "| n" + std::to_string(i) + " | " + std::to_string(i * 3) + " | ok |\n";
            }
            text += "\n";
        }
        ++section;
    }
    return text;
}

std::string codeBlock() {
    std::string text = "```swift\n";
    while (text.size() < 50'000) {
        text += "let value = compute(\"text\", 42) // note\n";
    }
    return text;
}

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
    cmark_gfm_core_extensions_ensure_registered();
    for (auto _ : state) {
        cmark_parser *parser = cmark_parser_new(CMARK_OPT_DEFAULT);
        for (const char *name : {"table", "strikethrough", "tasklist"}) {
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        }
        cmark_parser_feed(parser, text.data(), text.size());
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
    MarkdownParser parser(6000);
    std::size_t fed = 16;
    for (auto _ : state) {
        benchmark::DoNotOptimize(parser.chunks(std::string_view(text).substr(0, fed)));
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
        fed = fed + 16 > text.size() ? 16 : fed + 16;
    }
}
BENCHMARK(streamingFromScratch)->Unit(benchmark::kMicrosecond);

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
BENCHMARK_CAPTURE(highlighter, nonASCII, "js", "const caf\xC3\xA9 = \"\xF0\x9F\x98\x80\";\n")
    ->Unit(benchmark::kMillisecond);

} // namespace
