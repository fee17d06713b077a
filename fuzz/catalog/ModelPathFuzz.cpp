// Identifiers, relative paths and digests from catalogues and the Hub, before they name a
// folder or join a path: what each check lets through never leaves the model folder.
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ModelPath = zorva::local::ModelPath;

namespace {

bool leavesFolder(std::string_view path) {
    if (path.starts_with('/') || path.find('\\') != std::string_view::npos) {
        return true;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == ".." || part == "." || part.empty()) {
            return true;
        }
        if (end == std::string_view::npos) {
            return false;
        }
        start = end + 1;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    if (ModelPath::isSafeID(text) && (text.empty() || text.size() > 128 || text.front() == '.' ||
                                      text.find_first_of("/\\") != std::string_view::npos)) {
        __builtin_trap();
    }
    if (ModelPath::isSafe(text) && leavesFolder(text)) {
        __builtin_trap();
    }
    for (const std::int64_t count : {40, 64}) {
        if (ModelPath::isHex(text, count) && text.size() != static_cast<std::size_t>(count)) {
            __builtin_trap();
        }
    }
    return 0;
}
