#include "ZorvaAgents/Tools/HTMLText.hpp"
#include "ZorvaAgents/Tools/WebFetchTool.hpp"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace {

using namespace zorva;

// A page of 2,000,000 bytes: paragraphs, links, entities, a script and a style block.
std::string page() {
    std::string html = "<!doctype html><html><head><title>Benchmark page</title>"
                       "<style>p { color: red; }</style><script>var x = 1;</script></head><body>";
    const std::string block =
        "<div class=\"post\"><h2>Section caf\xC3\xA9</h2><p>Lorem ipsum dolor sit amet, "
        "<a href=\"https://example.com/x\">consectetur</a> &amp; adipiscing elit &mdash; sed do "
        "eiusmod tempor.</p><ul><li>one</li><li>two &#8212; three</li></ul></div>\n";
    // The 14 is the length of the closing tags. The loop stops while they still fit, so the resize
    // below only pads with spaces up to the exact size and never cuts them off.
    while (html.size() + block.size() + 14 < 2'000'000) {
        html += block;
    }
    html += "</body></html>";
    html.resize(2'000'000, ' ');
    return html;
}

class FixedPage final : public agents::WebFetching {
public:
    explicit FixedPage(std::string body)
        : m_body(std::move(body)) {}
    // Answers any request with status 200 and the stored page, echoes the requested URL and
    // ignores the stop token.
    agents::WebFetchResponse fetch(const agents::WebFetchRequest &request,
                                   std::stop_token) const override {
        return {200, "text/html; charset=utf-8", m_body, request.url, false};
    }

private:
    std::string m_body;
};

// The tool's own work on the page: decoding, HTML to text, the caps and the answer text.
void webFetchToolOnATwoMegabytePage(benchmark::State &state) {
    const auto body = page();
    // The fetcher gets its own copy of the page, so body stays intact for the byte count at the
    // end.
    const agents::WebFetchTool tool(std::make_shared<FixedPage>(body), agents::WebHostPolicy(),
                                    2'000'000, 20'000, 20);
    const auto arguments = core::JSONValue::object({{"url", "https://www.example.com/page"}});
    for (auto _ : state) {
        auto output = tool.run(arguments, {}, {});
        benchmark::DoNotOptimize(output);
    }
    // Counts HTML read, not text produced: 10 iterations make 20,000,000 bytes.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
}
BENCHMARK(webFetchToolOnATwoMegabytePage)->Unit(benchmark::kMillisecond);

} // namespace

namespace {

// HTML to text alone, for its throughput.
void htmlTextExtractOnATwoMegabytePage(benchmark::State &state) {
    // Built before the loop, so generating the page is not timed.
    const auto body = page();
    for (auto _ : state) {
        auto text = zorva::agents::HTMLText::extract(body);
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(body.size()));
}
BENCHMARK(htmlTextExtractOnATwoMegabytePage)->Unit(benchmark::kMillisecond);

} // namespace
