// The Hub's search listing: the query's address, each element of the page read as a result,
// its preliminary verdict, and the filters of the query.
#include "Pages.hpp"
#include "ReplayTransport.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/HubDiscovery/HubError.hpp"

#include <cstddef>
#include <cstdint>
#include <memory>

using namespace zorva;

// Builds a search query from members of the input object and runs it against a transport that
// replays the input's own page. Each result that comes back must carry a valid repository name
// and, where bits were found, a count from 1 to 16; anything else traps. A HubError is an accepted
// end of the search.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input =
        core::JSONValue::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!input || !input->objectValue()) {
        return 0;
    }
    local::HubSearchQuery query;
    query.text = fuzz::text(*input, "text");
    if (const core::JSONValue *author = (*input)["author"]; author && author->stringValue()) {
        query.author = *author->stringValue();
    }
    if (const core::JSONValue *bits = (*input)["bits"]) {
        // A value that is no integer leaves this filter unset, as do the two byte limits below.
        query.quantizationBits = bits->intValue();
    }
    if (const core::JSONValue *most = (*input)["maxBytes"]) {
        query.maxBytes = most->intValue();
    }
    if (const core::JSONValue *least = (*input)["minBytes"]) {
        query.minBytes = least->intValue();
    }
    if (const core::JSONValue *limit = (*input)["limit"]) {
        // 30 stands in only for a limit that is present but no integer; without the member the
        // query keeps its own default.
        query.limit = limit->intValue().value_or(30);
    }
    // The empty piece is found in any path, so every request gets this same body with status 200.
    auto transport = std::make_shared<fuzz::ReplayTransport>(
        std::vector<fuzz::ReplayTransport::Reply>{{"", fuzz::page(*input, "page", "[]")}});
    const local::HubDiscovery hub(
        transport, *core::URL::parse("https://hub.example/"),
        local::RuntimeSupport{"Fuzz runtime 1", {"llama", "qwen2"}, {"llava"}});
    try {
        for (const local::HubSearchResult &result : hub.search(query)) {
            if (!local::HubDiscovery::isRepositoryName(result.repo) ||
                (result.quantizationBits &&
                 (*result.quantizationBits < 1 || *result.quantizationBits > 16))) {
                __builtin_trap();
            }
        }
    } catch (const local::HubError &) {
    }
    return 0;
}
