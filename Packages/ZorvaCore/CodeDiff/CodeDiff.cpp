/*
 * Turns two texts into one merged line list: each is split into lines, matched on normalised keys,
 * and a longest common subsequence is kept as unchanged. Equal lines at both ends are peeled off
 * first, so the quadratic table covers only the middle. Output then runs in order: the shared
 * start, a walk through the table, what is left of either side, the shared end. Keys decide
 * equality only; the emitted text comes from the split lines.
 */
#include "ZorvaCore/CodeDiff/CodeDiff.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zorva::core::CodeDiff {
namespace {

std::vector<std::string> splitLines(std::string_view text) {
    std::string normalized;
    normalized.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A CR goes only when a line feed follows it; a lone CR stays part of its line.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            continue;
        }
        normalized += text[i];
    }
    std::vector<std::string> pieces;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = normalized.find('\n', start);
        if (end == std::string::npos) {
            pieces.push_back(normalized.substr(start));
            break;
        }
        pieces.push_back(normalized.substr(start, end - start));
        start = end + 1;
    }
    // The loop ends by pushing a piece, so back() is valid even for an empty text, which gives no
    // lines. One empty piece goes at most: "a\n\n" yields "a" and one empty line.
    if (pieces.back().empty()) {
        pieces.pop_back();
    }
    return pieces;
}

// What two lines are compared by: without trailing spaces and tabs, in composed form so that
// canonically equivalent lines compare equal as bytes.
std::vector<std::string> comparisonKeys(const std::vector<std::string> &lines) {
    std::vector<std::string> keys;
    keys.reserve(lines.size());
    for (const auto &line : lines) {
        std::string_view key = line;
        while (!key.empty() && (key.back() == ' ' || key.back() == '\t')) {
            key.remove_suffix(1);
        }
        keys.push_back(text::nfc(key));
    }
    return keys;
}

class Builder {
public:
    void add(Kind kind, const std::string &text, std::optional<std::int64_t> oldNumber,
             std::optional<std::int64_t> newNumber) {
        // The id is the line's index in the list, so calls must come in output order.
        const auto id = static_cast<std::int64_t>(m_lines.size());
        m_lines.push_back(Line{id, kind, text, oldNumber, newNumber});
    }
    [[nodiscard]] std::vector<Line> finish() { return std::move(m_lines); }

private:
    std::vector<Line> m_lines;
};

std::int64_t number(std::size_t index) {
    return static_cast<std::int64_t>(index) + 1;
}

// The fallback for long input: no keys are compared, so even equal lines come out once as removed
// and once as added.
std::vector<Line> coarse(const std::vector<std::string> &oldLines,
                         const std::vector<std::string> &newLines) {
    Builder out;
    for (std::size_t i = 0; i < oldLines.size(); ++i) {
        out.add(Kind::removed, oldLines[i], number(i), std::nullopt);
    }
    for (std::size_t i = 0; i < newLines.size(); ++i) {
        out.add(Kind::added, newLines[i], std::nullopt, number(i));
    }
    return out.finish();
}

} // namespace

std::string Summary::label() const {
    if (isIdentical()) {
        return "No differences";
    }
    return fmt::format("+{} \u2212{} \u00B7 {} unchanged", added, removed, unchanged);
}

std::vector<Line> lines(std::string_view oldText, std::string_view newText) {
    const std::vector<std::string> oldLines = splitLines(oldText);
    const std::vector<std::string> newLines = splitLines(newText);
    const std::size_t oldCount = oldLines.size();
    const std::size_t newCount = newLines.size();
    // Tested per side before the table is sized: 2000 lines pass, 2001 do not. At the limit the
    // table has up to 2001 x 2001 cells of four bytes, about 16 MB.
    if (oldCount > lineLimit || newCount > lineLimit) {
        return coarse(oldLines, newLines);
    }
    const std::vector<std::string> oldKeys = comparisonKeys(oldLines);
    const std::vector<std::string> newKeys = comparisonKeys(newLines);

    const std::size_t shorter = std::min(oldCount, newCount);
    std::size_t prefix = 0;
    while (prefix < shorter && oldKeys[prefix] == newKeys[prefix]) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // Bounded by what the prefix left, so no line is counted at both ends and the middle sizes
    // cannot wrap below zero. With one old line "a" and two new lines "a", the prefix takes 1, the
    // suffix 0, and the second "a" is added.
    while (suffix < shorter - prefix &&
           oldKeys[oldCount - 1 - suffix] == newKeys[newCount - 1 - suffix]) {
        ++suffix;
    }

    // The middle parts: old lines [prefix, oldCount - suffix), new lines [prefix, newCount -
    // suffix).
    const std::size_t n = oldCount - prefix - suffix;
    const std::size_t m = newCount - prefix - suffix;
    const auto matches = [&](std::size_t a, std::size_t b) {
        return oldKeys[prefix + a] == newKeys[prefix + b];
    };

    // Longest common subsequence lengths of the middle suffixes, row-major (n + 1) x (m + 1).
    std::vector<std::int32_t> table;
    const auto at = [&table, m](std::size_t a, std::size_t b) -> std::int32_t & {
        return table[a * (m + 1) + b];
    };
    if (n > 0 && m > 0) {
        // Row n and column m stay 0, for a side with nothing left. The loops run backwards because
        // each cell reads the row below and the column to the right.
        table.assign((n + 1) * (m + 1), 0);
        for (std::size_t a = n; a-- > 0;) {
            for (std::size_t b = m; b-- > 0;) {
                at(a, b) =
                    matches(a, b) ? at(a + 1, b + 1) + 1 : std::max(at(a + 1, b), at(a, b + 1));
            }
        }
    }

    Builder out;
    for (std::size_t i = 0; i < prefix; ++i) {
        out.add(Kind::same, newLines[i], number(i), number(i));
    }
    std::size_t a = 0;
    std::size_t b = 0;
    // Ties go to removal, so a replaced line shows its old text first: for old "x" and new "y"
    // both neighbours are 0, "x" is removed, and the loop for leftover new lines adds "y".
    while (a < n && b < m) {
        if (matches(a, b)) {
            out.add(Kind::same, newLines[prefix + b], number(prefix + a), number(prefix + b));
            ++a;
            ++b;
        } else if (at(a + 1, b) >= at(a, b + 1)) {
            out.add(Kind::removed, oldLines[prefix + a], number(prefix + a), std::nullopt);
            ++a;
        } else {
            out.add(Kind::added, newLines[prefix + b], std::nullopt, number(prefix + b));
            ++b;
        }
    }
    for (; a < n; ++a) {
        out.add(Kind::removed, oldLines[prefix + a], number(prefix + a), std::nullopt);
    }
    for (; b < m; ++b) {
        out.add(Kind::added, newLines[prefix + b], std::nullopt, number(prefix + b));
    }
    // The two numbers drift apart when the middle parts differ in length: with 5 old lines, 7 new
    // ones and a suffix of 2, old 4 pairs with new 6 and old 5 with new 7.
    for (std::size_t j = 0; j < suffix; ++j) {
        out.add(Kind::same, newLines[newCount - suffix + j], number(oldCount - suffix + j),
                number(newCount - suffix + j));
    }
    return out.finish();
}

Summary summary(std::span<const Line> lines) {
    Summary out;
    for (const auto &line : lines) {
        switch (line.kind) {
        case Kind::added:
            ++out.added;
            break;
        case Kind::removed:
            ++out.removed;
            break;
        case Kind::same:
            ++out.unchanged;
            break;
        }
    }
    return out;
}

} // namespace zorva::core::CodeDiff
