#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

// Regular expressions (ICU syntax) from a model, bounded in pattern and text size, in wall-clock
// time while matching, and by refusing patterns that nest an unbounded repeat in a repeated group.
namespace zorva::agents::BoundedRegex {

// Characters are user-perceived characters.
inline constexpr std::size_t maxPatternLength = 500;
inline constexpr std::size_t maxInputCharacters = 200'000;
inline constexpr double defaultTimeLimit = 0.5;

struct Match {
    // The whole match.
    std::string text;
    // Index 0 the whole match, n the n-th capture group; absent for a group that took no part.
    std::vector<std::optional<std::string>> groups;
    // Start of the match in UTF-16 code units from the start of the text.
    std::int64_t location = 0;

    static constexpr auto fields() {
        return std::tuple{core::field("text", &Match::text), core::field("groups", &Match::groups),
                          core::field("location", &Match::location)};
    }
    friend bool operator==(const Match &a, const Match &b) { return core::equalFields(a, b); }
};

// The matches in text order, at most `maxMatches`; throws a non-transient ToolError for a bad
// pattern, an oversized text or a search past `timeLimit` seconds, and CancellationError once
// `stop` is requested.
[[nodiscard]] std::vector<Match> matches(std::string_view pattern, std::string_view text,
                                         bool caseInsensitive, std::int64_t maxMatches,
                                         double timeLimit, bool refuseRiskyPatterns,
                                         const std::stop_token &stop = {});

// Whether the pattern nests an unbounded repeat inside a repeated group, read lexically.
[[nodiscard]] bool looksCatastrophic(std::string_view pattern);

} // namespace zorva::agents::BoundedRegex

template <>
struct std::hash<zorva::agents::BoundedRegex::Match>
    : zorva::core::FieldHash<zorva::agents::BoundedRegex::Match> {};
