/*
 * Runs a regular expression through ICU behind a series of checks, cheapest first: sizes, then an
 * optional scan for nested repeats, then compilation, then a search under a deadline and a stop
 * token. The scan works on the pattern's characters without building a syntax tree, so it judges
 * by shape alone. Matches are gathered one at a time and converted from ICU's UTF-16 to UTF-8. A
 * search that is cancelled or runs out of time ends in an exception, and the matches found until
 * then are dropped.
 */
#include "ZorvaAgents/Tools/BoundedRegex.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/CharacterProperties.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/RegexBound.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>

namespace zorva::agents::BoundedRegex {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t quotedPatternCharacters = 80;
// A counted repeat with a larger upper bound counts as unbounded.
constexpr std::int64_t largestBoundedCount = 16;

// Whether the character at `p` starts a repeat without a small upper bound.
bool unbounded(const std::vector<std::string_view> &chars, std::size_t p) {
    // Callers pass the index just after an atom, which may lie past the end: a pattern ending in a
    // backslash asks for one beyond chars.size().
    if (p >= chars.size()) {
        return false;
    }
    if (chars[p] == "+" || chars[p] == "*") {
        return true;
    }
    if (chars[p] != "{") {
        return false;
    }
    std::size_t close = p + 1;
    while (close < chars.size() && chars[close] != "}") {
        ++close;
    }
    // A brace that is never closed is not read as a repeat.
    if (close >= chars.size()) {
        return false;
    }
    std::string between;
    for (std::size_t i = p + 1; i < close; ++i) {
        between += chars[i];
    }
    // An open-ended count such as “{3,}”.
    if (!between.empty() && between.back() == ',') {
        return true;
    }
    // The last non-empty piece is taken as the upper bound: “2,20” leaves 20, which is above 16
    // and counts as unbounded, while “2,16” does not. A single number is its own upper bound, so
    // “{20}” counts too.
    std::string_view last;
    std::string_view rest = between;
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto piece = rest.substr(0, comma);
        if (!piece.empty()) {
            last = piece;
        }
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
    const auto count = core::numbers::parseInt(last);
    return count && *count > largestBoundedCount;
}

std::string utf8(const icu::UnicodeString &text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

// Walks the pattern once with a stack of flags, one for each open group, telling whether that
// group holds an unbounded repeat. In “(a+)+” the bracket pushes false, the “+” after “a” turns it
// true, and at “)” the flag together with the “+” that follows gives the answer. “(ab)+” and
// “(a+)” each have just one of the two and pass.
bool looksCatastrophic(std::string_view pattern) {
    const auto chars = CharacterProperties::characters(pattern);
    bool inClass = false;
    std::vector<bool> groups;
    // A repeat outside any group needs no note, since flags are read only when a group closes.
    const auto markInnermost = [&groups] {
        if (!groups.empty()) {
            groups.back() = true;
        }
    };
    std::size_t i = 0;
    while (i < chars.size()) {
        const auto c = chars[i];
        if (c == "\\") {
            // The backslash and the character after it are one atom.
            if (!inClass && unbounded(chars, i + 2)) {
                markInnermost();
            }
            i += 2;
            continue;
        }
        // Inside a character class brackets and repeat signs are literal, so only its end matters;
        // the class as a whole is then one atom that may be repeated.
        if (inClass) {
            if (c == "]") {
                inClass = false;
                if (unbounded(chars, i + 1)) {
                    markInnermost();
                }
            }
        } else if (c == "[") {
            inClass = true;
        } else if (c == "(") {
            groups.push_back(false);
        } else if (c == ")") {
            // An unmatched “)” is passed over here and left to the compiler to reject.
            if (!groups.empty()) {
                const bool containsRepeat = groups.back();
                groups.pop_back();
                const bool repeated = unbounded(chars, i + 1);
                if (containsRepeat && repeated) {
                    return true;
                }
                // The repeat also belongs to the enclosing group. In “((a+)b)+” the inner group is
                // not repeated, but its flag moves outwards and the outer “+” is caught.
                if (containsRepeat || repeated) {
                    markInnermost();
                }
            }
        } else if (unbounded(chars, i + 1)) {
            markInnermost();
        }
        ++i;
    }
    return false;
}

std::vector<Match> matches(std::string_view pattern, std::string_view text, bool caseInsensitive,
                           std::int64_t maxMatches, double timeLimit, bool refuseRiskyPatterns,
                           const std::stop_token &stop) {
    using core::numbers::decimal;
    const auto patternLength = core::text::characterCount(pattern);
    if (patternLength == 0 || patternLength > maxPatternLength) {
        throw ToolError("The pattern must have between 1 and " +
                        decimal(static_cast<std::int64_t>(maxPatternLength)) + " characters.");
    }
    const auto textLength = core::text::characterCount(text);
    if (textLength > maxInputCharacters) {
        throw ToolError("The text has " + decimal(static_cast<std::int64_t>(textLength)) +
                        " characters; regular expressions are limited to " +
                        decimal(static_cast<std::int64_t>(maxInputCharacters)) +
                        ". Work on a part of it.");
    }
    if (refuseRiskyPatterns && looksCatastrophic(pattern)) {
        throw ToolError("This pattern nests a repeat inside a repeated group (like (a+)+), which "
                        "can take exponential time. Rewrite it without the nested repeat.");
    }

    UErrorCode status = U_ZERO_ERROR;
    UParseError parseError{};
    const auto unicodePattern =
        icu::UnicodeString::fromUTF8(icu::StringPiece(pattern.data(), pattern.size()));
    // The pattern and the input string below must outlive the matcher, which refers to both;
    // declaring them first ensures that.
    std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
        unicodePattern, caseInsensitive ? UREGEX_CASE_INSENSITIVE : 0, parseError, status));
    if (U_FAILURE(status) || !compiled) {
        throw ToolError("The pattern is not a valid regular expression (ICU syntax): " +
                        std::string(core::text::prefix(pattern, quotedPatternCharacters)));
    }
    const auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), text.size()));
    std::unique_ptr<icu::RegexMatcher> matcher(compiled->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        throw ToolError("The pattern is not a valid regular expression (ICU syntax): " +
                        std::string(core::text::prefix(pattern, quotedPatternCharacters)));
    }

    // The time starts here, so compiling is not charged to it. A negative limit becomes zero, and
    // the steady clock keeps changes of the system time from moving the deadline.
    const core::RegexBound search(Clock::now() +
                                      std::chrono::duration_cast<Clock::duration>(
                                          std::chrono::duration<double>(std::max(0.0, timeLimit))),
                                  stop);
    // keepGoing() is asked only between matches, so the matcher is put under the bound before the
    // first find().
    search.watch(*matcher);

    std::vector<Match> out;
    while (search.keepGoing()) {
        status = U_ZERO_ERROR;
        // The end of the matches and an interrupted search both leave the loop here; the checks
        // after it tell cancellation and time-out apart.
        if (!matcher->find(status) || U_FAILURE(status)) {
            break;
        }
        const auto start = matcher->start(status);
        const auto end = matcher->end(status);
        if (U_FAILURE(status)) {
            break;
        }
        Match match;
        match.text = utf8(input.tempSubStringBetween(start, end));
        // A character beyond U+FFFF takes two units: an “a” right after one emoji has location 2.
        match.location = start;
        const auto groupCount = matcher->groupCount();
        for (int32_t group = 0; group <= groupCount; ++group) {
            const auto groupStart = matcher->start(group, status);
            const auto groupEnd = matcher->end(group, status);
            // ICU gives -1 for a group that took no part: “(a)|b” on “b” yields “b” and an absent
            // entry. The status is cleared because ICU calls do nothing once it holds a failure.
            if (U_FAILURE(status) || groupStart < 0) {
                status = U_ZERO_ERROR;
                match.groups.emplace_back(std::nullopt);
            } else {
                match.groups.emplace_back(utf8(input.tempSubStringBetween(groupStart, groupEnd)));
            }
        }
        out.push_back(std::move(match));
        if (static_cast<std::int64_t>(out.size()) >= maxMatches) {
            break;
        }
    }
    // Asked before the time-out, so a search that hit both is reported as cancelled.
    if (search.cancelled()) {
        throw core::CancellationError();
    }
    if (search.timedOut()) {
        std::string message = "The pattern took longer than " +
                              decimal(static_cast<std::int64_t>(timeLimit * 1000)) +
                              " ms and was stopped";
        if (!out.empty()) {
            message += " after " + decimal(static_cast<std::int64_t>(out.size())) + " match(es)";
        }
        throw ToolError(message + ". Simplify it or shorten the text.");
    }
    return out;
}

} // namespace zorva::agents::BoundedRegex
