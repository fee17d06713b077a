// A reference (a redirect's Location, a link on a page) resolved against the URL it came with:
// the result is absolute, free of dot segments (but for a base path kept as it is), keeps the
// reference's fragment, and a reference without scheme or authority stays on the base's host.
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaCore/Transport/URLResolution.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using zorva::core::URL;

namespace {

bool hasDotSegment(std::string_view path, bool hasAuthority) {
    if (!hasAuthority && path.starts_with("/.//")) {
        path.remove_prefix(2); // what keeps such a path from reading as an authority
    }
    for (std::size_t from = 0;;) {
        const auto slash = path.find('/', from);
        const auto segment = path.substr(from, slash - from);
        if (segment == "." || segment == "..") {
            return true;
        }
        if (slash == std::string_view::npos) {
            return false;
        }
        from = slash + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto base = URL::parse(input.ConsumeRandomLengthString(64));
    const std::string reference = input.ConsumeRemainingBytesAsString();
    if (!base) {
        return 0;
    }
    const auto resolved = zorva::core::resolvedURL(*base, reference);
    if (!resolved) {
        return 0;
    }
    const auto ref = URL::parse(reference);
    // An empty reference path keeps the base's path as it is.
    if (!ref || !resolved->scheme() || resolved->fragment() != ref->fragment() ||
        (!ref->path().empty() && hasDotSegment(resolved->path(), resolved->host().has_value()))) {
        __builtin_trap();
    }
    if (!ref->scheme() && !ref->host() && resolved->host() != base->host()) {
        __builtin_trap();
    }
    return 0;
}
