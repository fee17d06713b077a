/*
 * Plain byte checks that decide whether an identifier, relative path or digest is acceptable; they
 * touch no file system and keep no state.
 */
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"

namespace zorva::local::ModelPath {

bool isSafeID(std::string_view id) {
    if (id.empty() || id.size() > 128 || id.front() == '.') {
        return false;
    }
    for (const char c : id) {
        const bool allowed = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

bool isSafe(std::string_view path) {
    if (path.empty() || path.size() > 512 || path.front() == '/' || path.front() == '~') {
        return false;
    }
    for (const char c : path) {
        // Going through unsigned char keeps UTF-8 bytes of 128 and above clear of the control
        // range. Where char is signed they would be negative and fail the test for values below
        // 32.
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || byte < 32 || byte == 127) {
            return false;
        }
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('/', start);
        const std::string_view part = path.substr(
            start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // An empty part covers doubled and trailing slashes: "a//b" fails on its second part, and
        // "a/" on the empty one after the slash.
        if (part.empty() || part == "." || part == ".." || part.starts_with(".zorva")) {
            return false;
        }
        if (end == std::string_view::npos) {
            return true;
        }
        start = end + 1;
    }
}

bool isHex(std::string_view text, std::int64_t count) {
    // The sign is tested first because a negative count would wrap to a huge size in the cast.
    if (count < 0 || text.size() != static_cast<std::size_t>(count)) {
        return false;
    }
    for (const char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

} // namespace zorva::local::ModelPath
