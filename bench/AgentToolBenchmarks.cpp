// The built-in computation tools at the sizes their limits allow.
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/BoundedRegex.hpp"
#include "ZorvaAgents/Tools/CalculatorTool.hpp"
#include "ZorvaAgents/Tools/DateTimeTool.hpp"
#include "ZorvaAgents/Tools/HTMLText.hpp"
#include "ZorvaAgents/Tools/RegexExtractTool.hpp"
#include "ZorvaAgents/Tools/TextStatsTool.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <string>

namespace {

using namespace zorva;
using core::JSONValue;

// A page of about `bytes` bytes with the markup a news page carries.
std::string page(std::size_t bytes) {
    std::string out = "<!DOCTYPE html><html><head><title>Report &amp; notes</title>"
                      "<style>p { margin: 0 }</style></head><body>";
    // The block mixes entities, an escaped query string, a list, a comment and a script whose
    // string literal holds a tag, so extraction meets more than plain elements.
    const std::string block =
        "<div class=\"row\"><h2>Quarterly figures</h2><p>Revenue rose by 4&nbsp;% in the "
        "north region &mdash; see <a href=\"/t?a=1&amp;b=2\">the table</a>.</p><ul><li>One"
        "</li><li>Two</li></ul><script>var x = '<p>';</script><!-- note --></div>\n";
    // Stops before a block that would bring the text to `bytes`. For sizes above the head's own,
    // the page, with its 14 closing characters, ends less than 14 bytes over the request.
    while (out.size() + block.size() < bytes) {
        out += block;
    }
    return out + "</body></html>";
}

// Plain ASCII text of exactly `characters` characters, so its length in bytes is the same number.
std::string prose(std::size_t characters) {
    const std::string sentence = "The quarterly report lists revenue by region, for 2026. ";
    std::string out;
    while (out.size() < characters) {
        out += sentence;
    }
    // The loop adds whole 56-character sentences and overshoots: 200,000 takes 3,572 of them,
    // 200,032 characters, and the last 32 are cut here.
    out.resize(characters);
    return out;
}

// Text and title are extracted in the same iteration, so the time covers both calls, while the
// byte rate counts the page once.
void BM_HTMLTextExtract(benchmark::State &state) {
    const auto html = page(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto text = agents::HTMLText::extract(html);
        auto title = agents::HTMLText::title(html);
        benchmark::DoNotOptimize(text);
        benchmark::DoNotOptimize(title);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(html.size()));
}
BENCHMARK(BM_HTMLTextExtract)->Arg(2'000'000)->Unit(benchmark::kMillisecond);

// 200,000 characters with 200 matches.
void BM_RegexExtract(benchmark::State &state) {
    std::string text = prose(200'000);
    for (std::size_t k = 0; k < 200; ++k) {
        // The marker is as long as the 11 characters it replaces, so the length and later offsets
        // hold. The last one starts at 500 + 199 * 990 = 197,510, inside the text.
        text.replace(500 + k * 990, 11, "id-00000000");
    }
    const agents::RegexExtractTool tool;
    // Built once, outside the timed loop. `max_matches` equals the number of planted markers, so
    // raising one calls for raising the other.
    const auto arguments = JSONValue::object(
        {{"text", text}, {"pattern", "id-(\\d{8})"}, {"group", 1}, {"max_matches", 200}});
    for (auto _ : state) {
        auto output = tool.run(arguments, {}, {});
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_RegexExtract)->Unit(benchmark::kMillisecond);

// How far past its limit a pathological search runs, in milliseconds.
void BM_RegexCatastrophicOvershoot(benchmark::State &state) {
    // The final "!" keeps `$` from matching after the run of a's. A backtracking search can split
    // 40 a's into groups in 2^39 ways before giving up at the first position.
    const std::string text = std::string(40, 'a') + "!";
    constexpr double limit = 0.1;
    double worst = 0;
    for (auto _ : state) {
        const auto started = std::chrono::steady_clock::now();
        // A ToolError is an accepted outcome here: the time is taken after the try block whether
        // the search returns or throws.
        try {
            (void)agents::BoundedRegex::matches("(a+)+$", text, false, 5, limit, false);
        } catch (const agents::ToolError &) {
        }
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        // Both values are in seconds, so 0.103 s against the 0.1 s limit gives 3 ms. Starting from
        // 0, a search that ends early never lowers the figure.
        worst = std::max(worst, (elapsed.count() - limit) * 1000);
    }
    state.counters["worst_overshoot_ms"] = worst;
}
BENCHMARK(BM_RegexCatastrophicOvershoot)->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_TextStats(benchmark::State &state) {
    const agents::TextStatsTool tool;
    const auto arguments = JSONValue::object({{"text", prose(2'000'000)}});
    for (auto _ : state) {
        auto output = tool.run(arguments, {}, {});
        benchmark::DoNotOptimize(output);
    }
    // The literal must follow the size passed to `prose` above; one byte per character makes them
    // equal.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2'000'000);
}
BENCHMARK(BM_TextStats)->Unit(benchmark::kMillisecond);

void BM_CalculatorCall(benchmark::State &state) {
    const agents::CalculatorTool tool;
    // By hand: nCr(52, 5) is 2,598,960, a third of it 866,320, and the product of root and sine is
    // 1, giving 866,321.
    const auto arguments =
        JSONValue::object({{"expression", "round(nCr(52, 5) / 3 + sqrt(2) * sin(pi / 4), 6)"}});
    for (auto _ : state) {
        auto output = tool.run(arguments, {}, {});
        benchmark::DoNotOptimize(output);
    }
}
BENCHMARK(BM_CalculatorCall)->Unit(benchmark::kMicrosecond);

// One "datetime" call per operation: 0 format, 1 add, 2 difference, 3 convert.
void BM_DateTimeCall(benchmark::State &state) {
    const agents::DateTimeTool tool([] { return core::now(); },
                                    *core::TimeZone::named("America/Toronto"));
    // The order must match the operation numbers. The dates include awkward cases: January 31 plus
    // a month, and 01:30 on the night Toronto's clocks go back, an hour that occurs twice.
    const std::array<JSONValue, 4> calls = {
        JSONValue::object({{"operation", "format"}, {"date", "2026-03-08T14:30:00-04:00"}}),
        JSONValue::object({{"operation", "add"},
                           {"date", "2026-01-31T09:00"},
                           {"months", 1},
                           {"days", 3},
                           {"hours", 5}}),
        JSONValue::object({{"operation", "difference"},
                           {"date", "2020-05-17T08:09:10Z"},
                           {"other_date", "2026-03-08T14:30:05"}}),
        JSONValue::object({{"operation", "convert"},
                           {"date", "2026-11-01T01:30"},
                           {"to_timezone", "Asia/Kolkata"}}),
    };
    const auto &arguments = calls.at(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        auto output = tool.run(arguments, {}, {});
        benchmark::DoNotOptimize(output);
    }
}
// Both ends are included, giving four separately reported runs; the range must grow with the
// array, whose `at` throws beyond its end.
BENCHMARK(BM_DateTimeCall)->DenseRange(0, 3)->Unit(benchmark::kMicrosecond);

} // namespace
