// Hub discovery: decoding a listing of 50 results, and inspecting a tree of 20,000 entries
// (time and peak heap). The Hub is an in-memory transport, so no network time is measured.
#include "HeapCounter.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"

#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <new>
#include <string>

namespace {

using namespace zorva;
using core::JSONValue;
using local::HubDiscovery;
using zorva::bench::liveBytes;
using zorva::bench::peakBytes;

// Answers each address from memory, with an optional "Link" header.
class MemoryHub final : public core::HTTPTransport {
public:
    struct Reply {
        std::string body;
        std::string link;
    };
    // Keyed by the complete address, query included, so a reply is found only if its key equals
    // the requested address character for character.
    std::map<std::string, Reply> replies;

    core::HTTPData send(const core::URLRequest &request, const std::stop_token &) override {
        const auto found = replies.find(request.url.string());
        if (found == replies.end()) {
            // An address without a reply gets a 404, as an absent file would, so a wrong key in a
            // benchmark's setup appears as a failed request.
            return {"{}", core::HTTPURLResponse(request.url, 404, {})};
        }
        core::HTTPHeaders headers;
        if (!found->second.link.empty()) {
            headers.set("Link", found->second.link);
        }
        return {found->second.body, core::HTTPURLResponse(request.url, 200, std::move(headers))};
    }
    // The benchmarks expect plain requests only; a streamed one ends the program instead of
    // yielding a figure.
    core::HTTPLineStream stream(core::URLRequest, const std::stop_token &) override {
        std::abort();
    }
};

const std::string endpoint = "https://hub.example/";
// Forty hex digits, the length of a full SHA-1 commit id. The model reply below names it and the
// tree and file addresses contain it, so they must agree.
const std::string commit(40, 'a');

// The 2,000-character chat template in each of the 50 items makes up about 100,000 bytes of the
// body, so the decoder has much text to get through besides the fields. Every fifth item, 10 in
// all, has the image pipeline tag.
std::string listing() {
    JSONValue::Array items;
    for (int i = 0; i < 50; ++i) {
        const std::string n = core::numbers::decimal(i);
        items.push_back(JSONValue::object(
            {{"id", "mlx-community/Model-" + n + "-4bit"},
             {"sha", commit},
             {"library_name", "mlx"},
             {"pipeline_tag", i % 5 == 0 ? "image-text-to-text" : "text-generation"},
             {"tags", JSONValue::array({"mlx", "safetensors", "llama", "text-generation",
                                        "conversational", "license:apache-2.0", "4-bit",
                                        "region:us", "base_model:org/Model-" + n})},
             {"downloads", 1000 + i},
             {"likes", i},
             {"lastModified", "2026-01-02T03:04:05.000Z"},
             {"gated", false},
             {"safetensors", JSONValue::object({{"total", 8'000'000'000 + i}})},
             {"config", JSONValue::object(
                            {{"model_type", "llama"},
                             {"architectures", JSONValue::array({"LlamaForCausalLM"})},
                             {"quantization", JSONValue::object({{"bits", 4}})},
                             {"tokenizer_config",
                              JSONValue::object({{"chat_template", std::string(2000, 'x')}})}})}}));
    }
    return JSONValue(std::move(items)).serialized();
}

void BM_DecodeListingOf50(benchmark::State &state) {
    auto transport = std::make_shared<MemoryHub>();
    HubDiscovery hub(transport, core::URL::parse(endpoint).value(),
                     local::RuntimeSupport::installed());
    local::HubSearchQuery query;
    query.text = "llama";
    query.limit = 50;
    const std::string body = listing();
    // The key comes from the same query that the loop searches with, so it follows any change in
    // how the address is built. The empty link means no "Link" header, hence no further page.
    transport->replies[hub.searchURL(query).string()] = {body, ""};
    std::size_t count = 0;
    for (auto _ : state) {
        const auto results = hub.search(query);
        count = results.size();
        benchmark::DoNotOptimize(results.data());
    }
    // Shows how many results the last search decoded, so that a quick time from a listing that was
    // not fully read can be told apart.
    state.counters["results"] = static_cast<double>(count);
    state.counters["bodyBytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_DecodeListingOf50)->Unit(benchmark::kMicrosecond);

// 20 pages of 1,000 files each: weight shards in large-file storage and small git files.
void BM_InspectTreeOf20000(benchmark::State &state) {
    // All replies are built before the loop, so neither the time nor the heap figure includes
    // making them.
    auto transport = std::make_shared<MemoryHub>();
    HubDiscovery hub(transport, core::URL::parse(endpoint).value(),
                     local::RuntimeSupport::installed());
    const std::string repo = "org/Big-Model";
    transport->replies[endpoint + "api/models/" + repo] = {
        JSONValue::object({{"sha", commit},
                           {"library_name", "mlx"},
                           {"tags", JSONValue::array({"mlx"})},
                           {"config", JSONValue::object({{"model_type", "llama"}})}})
            .serialized(),
        ""};
    // The tree is addressed by the commit from the model reply, not by a branch name. This must be
    // the very address that inspect asks for first, since the later pages are reached only through
    // the links.
    const std::string first =
        endpoint + "api/models/" + repo + "/tree/" + commit + "?recursive=true&limit=1000";
    std::string address = first;
    for (int page = 0; page < 20; ++page) {
        JSONValue::Array entries;
        for (int i = 0; i < 1000; ++i) {
            // Numbers run on across pages, from 0 to 19999, so no path occurs twice.
            const std::string n = core::numbers::decimal(page * 1000 + i);
            if (i % 2 == 0) {
                // Even entries are large files: the outer size of 134 is that of the small pointer
                // file kept in git, while "lfs" carries the size and digest of the real content,
                // here 5,000,000,000 bytes, which needs more than 32 bits.
                entries.push_back(
                    JSONValue::object({{"type", "file"},
                                       {"path", "weights/model-" + n + ".safetensors"},
                                       {"size", 134},
                                       {"oid", std::string(40, 'c')},
                                       {"lfs", JSONValue::object({{"oid", std::string(64, 'b')},
                                                                  {"size", 5'000'000'000}})}}));
            } else {
                entries.push_back(JSONValue::object({{"type", "file"},
                                                     {"path", "extra/notes-" + n + ".json"},
                                                     {"size", 2000},
                                                     {"oid", std::string(40, 'd')}}));
            }
        }
        // The first page has one entry more, 1,001, which brings the tree to 20,001 files. Its
        // content is served by the reply set after the loop.
        if (page == 0) {
            entries.push_back(JSONValue::object({{"type", "file"},
                                                 {"path", "config.json"},
                                                 {"size", 900},
                                                 {"oid", std::string(40, 'e')}}));
        }
        // Page 0 links to cursor 2, and the next pass stores page 1 under that address. The chain
        // goes on to cursor 20, the last page, whose empty link ends it.
        const std::string next = first + "&cursor=" + core::numbers::decimal(page + 2);
        transport->replies[address] = {JSONValue(std::move(entries)).serialized(),
                                       page < 19 ? "<" + next + ">; rel=\"next\"" : ""};
        address = next;
    }
    transport->replies[endpoint + repo + "/resolve/" + commit + "/config.json"] = {
        R"({"model_type":"llama","max_position_embeddings":8192})", ""};

    double peak = 0;
    std::size_t files = 0;
    for (auto _ : state) {
        const std::size_t before = liveBytes.load();
        // Lowering the peak to the bytes live now leaves the replies and earlier iterations out of
        // the figure. It also keeps the subtraction below from going under zero, as the peak only
        // rises from here.
        peakBytes.store(before);
        const auto inspection = hub.inspect(repo, std::nullopt);
        // Read while `inspection` is still alive, though the peak may lie earlier, at a moment
        // when decoded pages and results existed together. Each iteration overwrites it, so the
        // counter reports the last one.
        peak = static_cast<double>(peakBytes.load() - before);
        files = inspection.snapshot.files.size();
        benchmark::DoNotOptimize(&inspection);
    }
    state.counters["files"] = static_cast<double>(files);
    state.counters["peakHeapMiB"] = peak / (1024.0 * 1024.0);
}
BENCHMARK(BM_InspectTreeOf20000)->Unit(benchmark::kMillisecond);

} // namespace
