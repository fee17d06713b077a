#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <string_view>
#include <tuple>

namespace zorva::agents {

// Exact counts of a text, by user-perceived characters and Unicode properties.
struct TextStatistics {
    std::int64_t characters = 0;
    std::int64_t charactersWithoutSpaces = 0;
    // White-space separated pieces with a letter or number.
    std::int64_t words = 0;
    std::int64_t lines = 0;
    // Runs with a letter or number ended by . ! ? or an ellipsis; approximate by nature.
    std::int64_t sentences = 0;
    // Runs of non-blank lines.
    std::int64_t paragraphs = 0;
    // UTF-8 length.
    std::int64_t bytes = 0;

    TextStatistics() = default;
    explicit TextStatistics(std::string_view text);

    static constexpr auto fields() {
        using core::field;
        return std::tuple{
            field("characters", &TextStatistics::characters),
            field("charactersWithoutSpaces", &TextStatistics::charactersWithoutSpaces),
            field("words", &TextStatistics::words),
            field("lines", &TextStatistics::lines),
            field("sentences", &TextStatistics::sentences),
            field("paragraphs", &TextStatistics::paragraphs),
            field("bytes", &TextStatistics::bytes)};
    }
    friend bool operator==(const TextStatistics &a, const TextStatistics &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::TextStatistics>
    : zorva::core::FieldHash<zorva::agents::TextStatistics> {};
