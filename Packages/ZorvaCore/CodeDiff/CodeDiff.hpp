#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

// Line-by-line comparison of two texts, such as two versions of a code block: the merged list of
// lines, each unchanged, removed or added and numbered on its side or sides.
namespace zorva::core::CodeDiff {

enum class Kind { same, removed, added };

struct Line {
    // Position in the result, from 0.
    std::int64_t id = 0;
    Kind kind = Kind::same;
    // Without its line break; an unchanged line shows the new text's version.
    std::string text;
    // From 1; absent for an added line.
    std::optional<std::int64_t> oldNumber;
    // From 1; absent for a removed line.
    std::optional<std::int64_t> newNumber;

    static constexpr auto fields() {
        return std::tuple{field("id", &Line::id), field("kind", &Line::kind),
                          field("text", &Line::text), field("oldNumber", &Line::oldNumber),
                          field("newNumber", &Line::newNumber)};
    }
    friend bool operator==(const Line &a, const Line &b) { return equalFields(a, b); }
};

struct Summary {
    std::int64_t added = 0;
    std::int64_t removed = 0;
    std::int64_t unchanged = 0;

    [[nodiscard]] bool isIdentical() const noexcept { return added == 0 && removed == 0; }
    // "No differences", or "+3 −1 · 12 unchanged".
    [[nodiscard]] std::string label() const;

    static constexpr auto fields() {
        return std::tuple{field("added", &Summary::added), field("removed", &Summary::removed),
                          field("unchanged", &Summary::unchanged)};
    }
    friend bool operator==(const Summary &, const Summary &) = default;
};

// The most lines per side compared in full; longer texts come out as all removed, then all added.
inline constexpr std::size_t lineLimit = 2000;

// Lines match when they are equal after dropping trailing spaces and tabs. CR LF counts as LF;
// a final line feed ends the last line rather than starting an empty one.
[[nodiscard]] std::vector<Line> lines(std::string_view oldText, std::string_view newText);

[[nodiscard]] Summary summary(std::span<const Line> lines);

} // namespace zorva::core::CodeDiff

namespace zorva::core {

template <>
struct EnumTraits<CodeDiff::Kind> {
    static constexpr std::array<std::pair<CodeDiff::Kind, std::string_view>, 3> cases{{
        {CodeDiff::Kind::same, "same"},
        {CodeDiff::Kind::removed, "removed"},
        {CodeDiff::Kind::added, "added"},
    }};
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::CodeDiff::Line>
    : zorva::core::FieldHash<zorva::core::CodeDiff::Line> {};

template <>
struct std::hash<zorva::core::CodeDiff::Summary>
    : zorva::core::FieldHash<zorva::core::CodeDiff::Summary> {};
