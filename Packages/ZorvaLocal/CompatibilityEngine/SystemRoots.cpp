/*
 * Reads small kernel text files whole and picks integers, lines or kB fields out of them. Failures
 * to open, read or parse come back as absent values, so callers need no error handling of their
 * own.
 */
#include "ZorvaLocal/CompatibilityEngine/SystemRoots.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <charconv>

namespace zorva::local {

std::optional<std::string> readKernelFile(const std::filesystem::path &path) {
    // Kernel files report a size of 0 or 4096 whatever they hold: read until the end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    std::string text;
    char buffer[4096];
    constexpr std::size_t limit = 1 << 20;
    // The size is checked before each read, so a text can pass 1 MiB by less than one buffer; the
    // rest of a longer file is left out.
    while (text.size() < limit) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            ::close(fd);
            return std::nullopt;
        }
        if (n == 0) {
            break;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

std::optional<std::int64_t> readKernelInteger(const std::filesystem::path &path) {
    const auto text = readKernelFile(path);
    if (!text) {
        return std::nullopt;
    }
    const std::string_view trimmedText = core::text::trimmed(*text);
    std::int64_t value = 0;
    const auto [ptr, ec] =
        std::from_chars(trimmedText.data(), trimmedText.data() + trimmedText.size(), value);
    // Only the start must be a number: "42 kB" gives 42, while a word or an overflowing number
    // gives absent.
    if (ec != std::errc() || ptr == trimmedText.data()) {
        return std::nullopt;
    }
    return value;
}

// The views point into `text`, which must outlive them. "a\n\nb\n" gives "a", "" and "b": blank
// lines count, a final line break adds none.
std::vector<std::string_view> kernelLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::optional<std::int64_t> kilobyteField(const std::string &text, std::string_view key) {
    for (const std::string_view line : kernelLines(text)) {
        // The colon must follow at once, so the key "Active" passes over "Active(anon):".
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == ':') {
            std::string_view rest = core::text::trimmed(line.substr(key.size() + 1));
            std::int64_t value = 0;
            const auto [ptr, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), value);
            // The upper bound keeps the multiplication by 1024 from overflowing.
            if (ec != std::errc() || ptr == rest.data() || value < 0 || value > INT64_MAX / 1024) {
                return std::nullopt;
            }
            return value * 1024;
        }
    }
    return std::nullopt;
}

} // namespace zorva::local
