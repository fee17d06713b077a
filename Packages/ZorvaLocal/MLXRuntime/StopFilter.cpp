#include "ZorvaLocal/MLXRuntime/StopFilter.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/Runtime/Text/UTF8.hpp"

#include <algorithm>
#include <optional>

namespace zorva::local {

namespace {

// Characters are decided from a little context before a position; this much is enough for
// every cluster the text segmentation rules build from ordinary text.
constexpr std::size_t boundaryContext = 64;

bool isContinuationByte(char c) noexcept {
    return (static_cast<unsigned char>(c) & 0xC0U) == 0x80U;
}

// The start of the code point at or before `position`.
std::size_t codePointStart(std::string_view text, std::size_t position) noexcept {
    while (position > 0 && position < text.size() && isContinuationByte(text[position])) {
        --position;
    }
    return position;
}

// The character boundaries of text[from, end) in absolute byte positions, `from` included.
std::vector<std::size_t> boundaries(std::string_view text, std::size_t from) {
    std::vector<std::size_t> out{from};
    std::size_t at = from;
    core::text::forEachCharacter(text.substr(from), [&](std::string_view character) {
        at += character.size();
        out.push_back(at);
        return true;
    });
    return out;
}

// The window of text whose character boundaries a decision at or after `position` needs.
std::size_t windowStart(std::string_view text, std::size_t position) noexcept {
    return codePointStart(text, position > boundaryContext ? position - boundaryContext : 0);
}

bool onBoundary(const std::vector<std::size_t> &marks, std::size_t position) {
    return std::binary_search(marks.begin(), marks.end(), position);
}

} // namespace

StopFilter::StopFilter(std::vector<std::string> stops) {
    for (auto &stop : stops) {
        if (!stop.empty()) {
            m_longestStop = std::max(m_longestStop, stop.size());
            m_stops.push_back(std::move(stop));
        }
    }
}

std::string StopFilter::take(std::size_t end) {
    std::string out = m_text.substr(m_emitted, end - m_emitted);
    m_emitted = end;
    return out;
}

std::optional<std::size_t> StopFilter::firstStop(std::string_view text, std::size_t from,
                                                 const std::vector<std::size_t> &marks) const {
    std::optional<std::size_t> cut;
    for (const auto &stop : m_stops) {
        for (auto at = text.find(stop, from); at != std::string_view::npos;
             at = text.find(stop, at + 1)) {
            if (onBoundary(marks, at) && onBoundary(marks, at + stop.size())) {
                cut = std::min(cut.value_or(at), at);
                break;
            }
        }
    }
    return cut;
}

StopFilter::Result StopFilter::finish() {
    // Nothing more comes: the bytes of a character cut short are decided now, and a stop string
    // may reach into them.
    const std::size_t decided = utf8::completePrefix(m_text);
    if (decided < m_text.size() && !m_stops.empty()) {
        const std::size_t searchFrom = decided >= m_longestStop ? decided - m_longestStop + 1 : 0;
        const auto marks = boundaries(m_text, windowStart(m_text, searchFrom));
        if (const auto cut = firstStop(m_text, searchFrom, marks)) {
            const std::size_t end = std::max(*cut, m_emitted);
            m_text.resize(end);
            return {take(end), true};
        }
    }
    return {take(m_text.size()), false};
}

StopFilter::Result StopFilter::consume(std::string_view chunk) {
    const std::size_t before = m_text.size();
    m_text.append(chunk);
    // A character cut between pieces waits for its other bytes: only the text before it is
    // decided, searched and handed out.
    const std::string_view text = std::string_view(m_text).substr(0, utf8::completePrefix(m_text));
    if (m_stops.empty()) {
        return {take(std::max(text.size(), m_emitted)), false};
    }

    // Earlier calls found nothing in what they decided, so a match must reach into the new piece
    // or into the character (at most three bytes) that it completes.
    const std::size_t reach = m_longestStop + 3;
    const std::size_t searchFrom = std::min(before >= reach ? before - reach + 1 : 0, text.size());
    const auto marks = boundaries(text, windowStart(text, searchFrom));
    if (const auto cut = firstStop(text, searchFrom, marks)) {
        const std::size_t end = std::max(*cut, m_emitted);
        m_text.resize(end);
        return {take(end), true};
    }
    // The longest proper prefix of a stop string that the text ends with stays back.
    std::size_t hold = 0;
    for (const auto &stop : m_stops) {
        for (std::size_t j = std::min(text.size(), stop.size() - 1); j > hold; --j) {
            if (text.ends_with(std::string_view(stop).substr(0, j))) {
                hold = j;
                break;
            }
        }
    }
    std::size_t safe = text.size() - hold;
    // Hand out whole characters only: back to the boundary at or before `safe`.
    if (hold > 0 && !onBoundary(marks, safe)) {
        const auto below = std::upper_bound(marks.begin(), marks.end(), safe);
        safe = below == marks.begin() ? m_emitted : *(below - 1);
    }
    if (m_emitted >= safe) {
        return {"", false};
    }
    return {take(safe), false};
}

} // namespace zorva::local
