#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace zorva::persistence {

// Cuts a document's text into overlapping chunks for the knowledge search: paragraphs packed
// up to `targetSize` characters, a long paragraph split after its rightmost sentence end (or
// blank) in the second half of each window, and the tail of one chunk repeated at the start of
// the next. Every length counts characters; no character is ever cut apart.
struct Chunker {
    // At least 16.
    std::int64_t targetSize = 1200;
    // From 0 to targetSize / 2.
    std::int64_t overlap = 150;

    // Clamped into the ranges above.
    Chunker(std::int64_t targetSize, std::int64_t overlap);

    // The chunk texts in order; none for a text without a non-blank line.
    [[nodiscard]] std::vector<std::string> chunks(std::string_view text) const;
    // The paragraphs of a text with line feeds only: runs of non-blank lines, trimmed.
    [[nodiscard]] static std::vector<std::string> paragraphs(std::string_view text);
    // A paragraph longer than targetSize cut into pieces.
    [[nodiscard]] std::vector<std::string> split(std::string_view paragraph) const;

    static constexpr auto fields() {
        return std::tuple{core::field("targetSize", &Chunker::targetSize),
                          core::field("overlap", &Chunker::overlap)};
    }

    friend bool operator==(const Chunker &, const Chunker &) = default;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::Chunker>
    : zorva::core::FieldHash<zorva::persistence::Chunker> {};
