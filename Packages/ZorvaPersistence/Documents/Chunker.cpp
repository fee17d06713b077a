/*
 * Turns a document's text into search chunks of bounded length. Line ends become line feeds,
 * non-blank lines are gathered into paragraphs, a paragraph over the target is split, and the
 * pieces are packed together until the next would not fit. A new chunk may open with the end of
 * the one before. Limits count characters while string offsets count bytes, so the two must not be
 * mixed.
 */
#include "ZorvaPersistence/Documents/Chunker.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Support/Characters.hpp"

#include <algorithm>
#include <optional>

namespace zorva::persistence {
namespace {

// Each CR LF pair and each lone CR becomes one line feed, so a, CR LF, b, CR, c holds three lines.
// paragraphs relies on this, as it looks for line feeds alone.
std::string normalizedLineEnds(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            out += text[i];
        }
    }
    return out;
}

bool isSentenceMark(std::string_view c) {
    return c == "." || c == "!" || c == "?" || c == "\n";
}

// These end a sentence without a following blank, unlike the marks above, whose required blank
// keeps a number such as 3.14 whole.
bool isWideSentenceMark(std::string_view c) {
    return c == "\u3002" || c == "\uFF01" || c == "\uFF1F";
}

// A text with its character count, so packing never counts again.
struct Counted {
    std::string text;
    std::size_t length = 0;
};

Counted counted(std::string text) {
    const std::size_t length = core::text::characterCount(text);
    return {std::move(text), length};
}

// The part of the finished chunk's last `overlap` characters after their first white space.
std::optional<Counted> tailOf(const Counted &finished, std::size_t overlap) {
    if (overlap == 0 || overlap >= finished.length) {
        return std::nullopt;
    }
    // For "alpha beta gamma" and overlap 8 the last characters are "ta gamma" and the tail is
    // "gamma". Starting after a blank avoids opening a chunk with part of a word.
    const std::string_view last = core::text::suffix(finished.text, overlap);
    std::optional<std::size_t> from;
    // In bytes, because substr below takes a byte position.
    std::size_t offset = 0;
    core::text::forEachCharacter(last, [&](std::string_view c) {
        if (characters::isWhitespace(c)) {
            from = offset;
            return false;
        }
        offset += c.size();
        return true;
    });
    if (!from) {
        return std::nullopt;
    }
    Counted tail = counted(std::string(core::text::trimmed(last.substr(*from))));
    if (tail.length == 0) {
        return std::nullopt;
    }
    return tail;
}

} // namespace

// In the initialisers both names mean the parameters, so the floor of 16 is applied again for
// overlap: Chunker(10, 20) becomes 16 and 8.
Chunker::Chunker(std::int64_t targetSize, std::int64_t overlap)
    : targetSize(std::max<std::int64_t>(targetSize, 16))
    , overlap(std::clamp<std::int64_t>(overlap, 0, std::max<std::int64_t>(targetSize, 16) / 2)) {}

std::vector<std::string> Chunker::paragraphs(std::string_view text) {
    std::vector<std::string> out;
    std::string current;
    bool hasLines = false;
    const auto finish = [&] {
        if (hasLines) {
            const std::string_view trimmed = core::text::trimmed(current);
            if (!trimmed.empty()) {
                out.emplace_back(trimmed);
            }
        }
        current.clear();
        hasLines = false;
    };
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        if (core::text::trimmed(line).empty()) {
            finish();
        } else {
            if (hasLines) {
                current += '\n';
            }
            current += line;
            hasLines = true;
        }
        start = end + 1;
    }
    finish();
    return out;
}

std::vector<std::string> Chunker::split(std::string_view paragraph) const {
    const auto chars = characters::split(paragraph);
    const std::size_t n = chars.size();
    const auto target = static_cast<std::size_t>(targetSize);
    const auto over = static_cast<std::size_t>(overlap);
    std::vector<std::string> out;
    std::size_t s = 0;
    while (true) {
        const std::size_t e = std::min(s + target, n);
        std::size_t cut = e;
        if (e < n) {
            std::optional<std::size_t> fallback;
            std::optional<std::size_t> sentence;
            // The search runs from the window's end back to its middle, so a piece spans more than
            // half a window before trimming: for target 16 and s 0, cut lies between 9 and 16.
            // With neither a sentence end nor a blank the cut is at e, even inside a word.
            const std::size_t lowest = s + target / 2;
            for (std::size_t j = e - 1; j >= lowest; --j) {
                const std::string_view c = chars[j];
                const bool followedByBlank = j + 1 < n && characters::isWhitespace(chars[j + 1]);
                if ((isSentenceMark(c) && followedByBlank) || isWideSentenceMark(c)) {
                    sentence = j + 1;
                    break;
                }
                if (!fallback && characters::isWhitespace(c)) {
                    fallback = j + 1;
                }
                if (j == lowest) {
                    break;
                }
            }
            cut = sentence.value_or(fallback.value_or(e));
        }
        const std::string piece = characters::join(chars, s, cut);
        const std::string_view trimmed = core::text::trimmed(piece);
        if (!trimmed.empty()) {
            out.emplace_back(trimmed);
        }
        if (cut >= n) {
            return out;
        }
        // Steps back by the overlap, then forward past the first blank so that the piece starts
        // with a word: cut 12 and overlap 4 give 8, and a blank at 9 moves it to 10. Without a
        // blank it stays 8.
        std::size_t next = std::max(cut > over ? cut - over : 0, s + 1);
        if (over >= 1 && next < cut) {
            for (std::size_t k = next; k < cut; ++k) {
                if (characters::isWhitespace(chars[k])) {
                    next = k + 1;
                    break;
                }
            }
        }
        // Moving on by at least one character each round is what ends the loop.
        s = std::max(std::min(next, cut), s + 1);
    }
}

std::vector<std::string> Chunker::chunks(std::string_view text) const {
    const auto target = static_cast<std::size_t>(targetSize);
    std::vector<std::string> out;
    std::optional<Counted> current;
    const auto add = [&](Counted piece) {
        if (!current) {
            current = std::move(piece);
            return;
        }
        // The 2 is the blank line between pieces: with target 16, a current length of 6 takes a
        // piece of 8 but not one of 9.
        if (current->length + 2 + piece.length <= target) {
            current->text += "\n\n" + piece.text;
            current->length += 2 + piece.length;
            return;
        }
        // Taken before the text is moved out on the next line.
        const auto tail = tailOf(*current, static_cast<std::size_t>(overlap));
        out.push_back(std::move(current->text));
        // The tail is given up when it would push the new chunk over the target.
        if (tail && tail->length + 2 + piece.length <= target) {
            current = Counted{tail->text + "\n\n" + piece.text, tail->length + 2 + piece.length};
        } else {
            current = std::move(piece);
        }
    };
    for (std::string &paragraph : paragraphs(normalizedLineEnds(text))) {
        Counted whole = counted(std::move(paragraph));
        if (whole.length <= target) {
            add(std::move(whole));
        } else {
            for (std::string &piece : split(whole.text)) {
                add(counted(std::move(piece)));
            }
        }
    }
    if (current && !current->text.empty()) {
        out.push_back(std::move(current->text));
    }
    return out;
}

} // namespace zorva::persistence
