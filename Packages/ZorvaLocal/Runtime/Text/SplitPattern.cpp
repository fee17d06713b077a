/*
 * Finds where a split pattern matches in UTF-8 text and cuts a list of pieces at those matches. A
 * pattern is either an ICU regular expression or a literal string, and both report their matches
 * as byte ranges [start, end) that rise and do not overlap. splitPieces relies on that order: it
 * walks the ranges once, turns matches and the gaps between them into flagged parts, and then
 * joins, keeps or drops the parts as the behavior asks. The regex search can end early through the
 * bound that the caller passes in, while the literal search ignores it.
 */
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/RegexBound.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerError.hpp"
#include "ZorvaLocal/Runtime/Text/TokenizerPipeline.hpp"

#include <unicode/uregex.h>
#include <unicode/ustring.h>
#include <unicode/utext.h>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace zorva::local::pipeline {

namespace {

struct RegexDeleter {
    void operator()(URegularExpression *regex) const { uregex_close(regex); }
};
struct TextDeleter {
    void operator()(UText *text) const { utext_close(text); }
};
using RegexHandle = std::unique_ptr<URegularExpression, RegexDeleter>;

class RegexPattern final : public SplitPattern {
public:
    explicit RegexPattern(std::string_view pattern) {
        UErrorCode status = U_ZERO_ERROR;
        // The UText reads the UTF-8 bytes in place, so no UTF-16 copy is made.
        std::unique_ptr<UText, TextDeleter> source(utext_openUTF8(
            nullptr, pattern.data(), static_cast<std::int64_t>(pattern.size()), &status));
        UParseError where{};
        if (U_SUCCESS(status)) {
            m_compiled.reset(uregex_openUText(source.get(), 0, &where, &status));
        }
        if (U_FAILURE(status) || !m_compiled) {
            throw TokenizerError(TokenizerError::Kind::unsupported,
                                 "The tokenizer's split pattern is not a regular expression this "
                                 "tokenizer can compile.");
        }
    }

    std::vector<std::pair<std::size_t, std::size_t>>
    matches(std::string_view text, const core::RegexBound &bound) const override {
        UErrorCode status = U_ZERO_ERROR;
        // A compiled pattern is shared; each search runs on a clone of its own.
        const RegexHandle regex(uregex_clone(m_compiled.get(), &status));
        // Over UTF-8 input ICU's native indexes are byte offsets, so the ranges found below can be
        // used on `text` directly.
        std::unique_ptr<UText, TextDeleter> input(
            utext_openUTF8(nullptr, text.data(), static_cast<std::int64_t>(text.size()), &status));
        if (U_SUCCESS(status)) {
            uregex_setUText(regex.get(), input.get(), &status);
        }
        // A pattern from a model folder can backtrack for ever on some texts.
        bound.watch(regex.get());
        std::vector<std::pair<std::size_t, std::size_t>> found;
        // uregex_findNext returns false both at the end of the text and on an error, so the status
        // has to be looked at again after the loop.
        while (U_SUCCESS(status) && uregex_findNext(regex.get(), &status)) {
            const auto start = uregex_start64(regex.get(), 0, &status);
            const auto end = uregex_end64(regex.get(), 0, &status);
            // Empty matches are left out: `a*` on "baa" matches nothing at 0, then [1, 3), and
            // only the second is recorded.
            if (U_SUCCESS(status) && end > start) {
                found.emplace_back(static_cast<std::size_t>(start), static_cast<std::size_t>(end));
            }
        }
        // The bound is asked before the status, since a search stopped early can also leave a
        // failed status and would then be reported as an unsupported pattern.
        if (bound.cancelled()) {
            throw core::CancellationError();
        }
        if (bound.timedOut()) {
            throw TokenizerError(TokenizerError::Kind::timeLimit,
                                 "its split pattern takes too long on this text");
        }
        if (U_FAILURE(status)) {
            throw TokenizerError(TokenizerError::Kind::unsupported,
                                 "The tokenizer's split pattern failed on the text.");
        }
        return found;
    }

private:
    // An ICU regex object holds the search position and input as well as the compiled pattern, so
    // searching this one directly would mix up the state of two callers.
    RegexHandle m_compiled;
};

class LiteralPattern final : public SplitPattern {
public:
    explicit LiteralPattern(std::string text)
        : m_text(std::move(text)) {}

    std::vector<std::pair<std::size_t, std::size_t>>
    matches(std::string_view text, const core::RegexBound &) const override {
        std::vector<std::pair<std::size_t, std::size_t>> found;
        // An empty literal would be found at the same place for ever, because the search below
        // moves on by the literal's length. No ranges means that the piece stays whole.
        if (m_text.empty()) {
            return found;
        }
        // Searching on from the end of a match keeps ranges apart: "aa" in "aaaaa" gives [0, 2)
        // and [2, 4), and the last byte stays unmatched.
        for (std::size_t at = text.find(m_text); at != std::string_view::npos;
             at = text.find(m_text, at + m_text.size())) {
            found.emplace_back(at, at + m_text.size());
        }
        return found;
    }

private:
    std::string m_text;
};

} // namespace

// A pattern that does not compile throws here, not at the first search.
std::shared_ptr<const SplitPattern> SplitPattern::regex(std::string_view pattern) {
    return std::make_shared<RegexPattern>(pattern);
}

std::shared_ptr<const SplitPattern> SplitPattern::literal(std::string text) {
    return std::make_shared<LiteralPattern>(std::move(text));
}

// Splits each piece on its own and keeps the order. For "a--b" and the literal "-", the results
// are: removed gives a, b; isolated gives a, -, -, b; mergedWithPrevious gives a-, -, b;
// mergedWithNext gives a, -, -b; contiguous gives a, --, b.
std::vector<std::string> splitPieces(const std::vector<std::string> &pieces,
                                     const SplitPattern &pattern, SplitBehavior behavior,
                                     bool invert, const core::RegexBound &bound) {
    std::vector<std::string> out;
    for (const auto &piece : pieces) {
        // The piece as alternating ranges, each marked as a match or not.
        std::vector<std::pair<std::string_view, bool>> parts;
        std::size_t previous = 0;
        const std::string_view text(piece);
        for (const auto &[start, end] : pattern.matches(text, bound)) {
            if (start > previous) {
                // With `invert` the gaps count as the matches, so a pattern that describes words,
                // used with `removed`, keeps the words and drops what lies between them.
                parts.emplace_back(text.substr(previous, start - previous), invert);
            }
            parts.emplace_back(text.substr(start, end - start), !invert);
            previous = end;
        }
        if (previous < text.size()) {
            parts.emplace_back(text.substr(previous), invert);
        }

        std::vector<std::string> made;
        if (behavior == SplitBehavior::mergedWithNext) {
            // A match joins the part after it unless that part is a match too.
            bool nextWasMatch = false;
            // Going from back to front, the part that follows is already the last entry of `made`
            // when its match turns up, so the match can be put in front of it. The list is turned
            // round afterwards.
            for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
                if (part->second && !nextWasMatch && !made.empty()) {
                    made.back().insert(0, part->first);
                } else {
                    made.emplace_back(part->first);
                }
                nextWasMatch = part->second;
            }
            std::reverse(made.begin(), made.end());
        }
        bool lastWasMatch = false;
        for (const auto &[part, isMatch] : parts) {
            switch (behavior) {
            // The loop above has already filled `made` for this behavior.
            case SplitBehavior::mergedWithNext:
                break;
            case SplitBehavior::removed:
                if (!isMatch) {
                    made.emplace_back(part);
                }
                break;
            case SplitBehavior::isolated:
                made.emplace_back(part);
                break;
            case SplitBehavior::mergedWithPrevious:
                // Only the first match of a run joins the text before it; the next one starts a
                // piece of its own.
                if (isMatch && !made.empty() && !lastWasMatch) {
                    made.back() += part;
                } else {
                    made.emplace_back(part);
                }
                break;
            case SplitBehavior::contiguous:
                if (isMatch && lastWasMatch && !made.empty()) {
                    made.back() += part;
                } else {
                    made.emplace_back(part);
                }
                break;
            }
            lastWasMatch = isMatch;
        }
        // An empty input piece has no parts and so leaves nothing in the output.
        for (auto &m : made) {
            if (!m.empty()) {
                out.push_back(std::move(m));
            }
        }
    }
    return out;
}

} // namespace zorva::local::pipeline
