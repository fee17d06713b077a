#pragma once

#include "ZorvaCore/Support/Text.hpp"

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::core {

// Cuts a response body into lines as its bytes arrive. A line feed ends a line (a carriage
// return before it is dropped); a carriage return alone does not. Lines are decoded as UTF-8
// with each ill-formed sequence replaced by U+FFFD. Partial lines wait in one buffer that keeps
// its capacity from line to line.
class LineSplitter {
public:
    static constexpr std::size_t maxLineBytes = 8'000'000;
    static constexpr std::size_t initialCapacity = 4'096;

    enum class Status { ok, lineTooLong };

    LineSplitter() { m_buffer.reserve(initialCapacity); }

    // Feeds the next bytes of the body; `emit(std::string)` receives each completed line.
    // Stops at lineTooLong when a line grows past maxLineBytes (a carriage return counts); the
    // lines before it have been emitted.
    template <class Emit>
    Status append(std::string_view bytes, Emit &&emit) {
        while (!bytes.empty()) {
            const void *found = std::memchr(bytes.data(), '\n', bytes.size());
            const std::size_t length =
                found == nullptr
                    ? bytes.size()
                    : static_cast<std::size_t>(static_cast<const char *>(found) - bytes.data());
            if (m_buffer.size() + length > maxLineBytes) {
                return Status::lineTooLong;
            }
            if (found == nullptr) {
                m_buffer.append(bytes);
                return Status::ok;
            }
            if (m_buffer.empty()) {
                emit(decoded(withoutCarriageReturn(bytes.substr(0, length))));
            } else {
                m_buffer.append(bytes.data(), length);
                emit(decoded(withoutCarriageReturn(m_buffer)));
                m_buffer.clear();
            }
            bytes.remove_prefix(length + 1);
        }
        return Status::ok;
    }

    // The last line of a body that does not end in a line feed, with a trailing carriage return
    // kept; absent when nothing is pending.
    [[nodiscard]] std::optional<std::string> finish() {
        if (m_buffer.empty()) {
            return std::nullopt;
        }
        std::string line = decoded(m_buffer);
        m_buffer.clear();
        return line;
    }

private:
    static std::string_view withoutCarriageReturn(std::string_view line) {
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        return line;
    }
    static std::string decoded(std::string_view line) { return text::repairedUTF8(line); }

    std::string m_buffer;
};

} // namespace zorva::core
