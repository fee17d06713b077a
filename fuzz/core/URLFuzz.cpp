// Addresses from settings, redirects and pages: what parses keeps its text, and the URLs made
// from it parse again with the parts each operation promises to keep.
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

using zorva::core::URL;
namespace text = zorva::core::text;

namespace {

// The URL's text read again, with the query and fragment of `kept`.
URL reparsedKeeping(const URL &made, const URL &kept) {
    const auto again = URL::parse(made.string());
    if (!again || again->query() != kept.query() || again->fragment() != kept.fragment()) {
        __builtin_trap();
    }
    return *again;
}

std::vector<std::string> split(std::string_view text, char separator) {
    std::vector<std::string> out;
    for (std::size_t from = 0;;) {
        const auto at = text.find(separator, from);
        out.emplace_back(text.substr(from, at - from));
        if (at == std::string_view::npos) {
            return out;
        }
        from = at + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string component = input.ConsumeRandomLengthString(32);
    std::vector<std::pair<std::string, std::string>> items;
    for (auto count = input.ConsumeIntegralInRange(0, 3); count > 0; --count) {
        items.emplace_back(text::repairedUTF8(input.ConsumeRandomLengthString(16)),
                           text::repairedUTF8(input.ConsumeRandomLengthString(16)));
    }
    const std::string address = input.ConsumeRemainingBytesAsString();
    const auto url = URL::parse(address);
    if (!url) {
        return 0;
    }
    if (url->string() != address) {
        __builtin_trap();
    }
    const URL reread = reparsedKeeping(*url, *url);
    if (reread.scheme() != url->scheme() || reread.host() != url->host() ||
        reread.port() != url->port() || reread.path() != url->path()) {
        __builtin_trap();
    }

    reparsedKeeping(url->appendingPathComponent(component), *url);
    reparsedKeeping(url->deletingLastPathComponent(), *url);

    // Each item stays one item that decodes to its name and value.
    const URL queried = url->appendingQueryItems(items);
    const auto again = URL::parse(queried.string());
    if (!again || again->fragment() != url->fragment() || again->path() != url->path() ||
        again->host() != url->host()) {
        __builtin_trap();
    }
    if (!items.empty()) {
        const auto parts = split(again->query().value_or(""), '&');
        if (parts.size() < items.size()) {
            __builtin_trap();
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            const auto &part = parts[parts.size() - items.size() + i];
            const auto equals = part.find('=');
            if (equals == std::string::npos ||
                URL::percentDecoded(std::string_view(part).substr(0, equals)) != items[i].first ||
                URL::percentDecoded(std::string_view(part).substr(equals + 1)) != items[i].second) {
                __builtin_trap();
            }
        }
    }
    return 0;
}
