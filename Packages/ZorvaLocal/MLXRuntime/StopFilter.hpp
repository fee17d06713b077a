#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

// Cuts streamed answer text at the first stop string and holds back a tail that could still grow
// into one, so no part of a stop string is ever shown. Positions are bytes and every cut falls on
// a character boundary: each byte of the answer is handed out once, and what was handed out is
// exactly the start of `text`.
class StopFilter {
public:
    struct Result {
        std::string emit; // what may be shown now
        bool stopped = false;
        friend bool operator==(const Result &, const Result &) = default;
    };

    // Empty stop strings are dropped; order and duplicates are kept.
    explicit StopFilter(std::vector<std::string> stops);

    // Takes the next piece of answer text. Once `stopped` is reported the filter is not fed again.
    [[nodiscard]] Result consume(std::string_view chunk);

    // The end of the stream: the held-back tail, cut at a stop string that only the end of the
    // text completes (one that ends in a character cut short). The filter is not fed again.
    [[nodiscard]] Result finish();

    // What has not been handed out yet: the held-back tail, shown when no stop string completed.
    [[nodiscard]] std::string_view rest() const noexcept {
        return std::string_view(m_text).substr(m_emitted);
    }

    [[nodiscard]] const std::vector<std::string> &stops() const noexcept { return m_stops; }
    // The answer so far; cut just before the stop string once one was met.
    [[nodiscard]] const std::string &text() const noexcept { return m_text; }
    // Bytes at the start of `text` already handed out.
    [[nodiscard]] std::size_t emitted() const noexcept { return m_emitted; }

private:
    [[nodiscard]] std::string take(std::size_t end);
    // The earliest stop string in text[from, end of text) that starts and ends on `marks`, the
    // text's character boundaries.
    [[nodiscard]] std::optional<std::size_t> firstStop(std::string_view text, std::size_t from,
                                                       const std::vector<std::size_t> &marks) const;

    std::vector<std::string> m_stops;
    std::size_t m_longestStop = 0;
    std::string m_text;
    std::size_t m_emitted = 0;
};

} // namespace zorva::local
