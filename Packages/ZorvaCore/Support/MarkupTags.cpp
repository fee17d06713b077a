/*
 * Escapes the tags of one name in a text and leaves the other bytes as they were. withoutTags
 * stops at each "<" and asks startsTag what follows it. Text between two escaped tags is copied in
 * one piece.
 */
#include "ZorvaCore/Support/MarkupTags.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <unicode/utf8.h>

#include <cstdint>

namespace zorva::core::markup {
namespace {

// The end of the Unicode white space and line breaks that start at `at`.
std::size_t skipWhitespace(std::string_view text, std::size_t at) {
    const auto length = static_cast<std::int32_t>(text.size());
    while (at < text.size()) {
        auto next = static_cast<std::int32_t>(at);
        UChar32 scalar = 0;
        U8_NEXT(text.data(), next, length, scalar);
        // Ill-formed UTF-8 gives a negative scalar, which ends the run just as a visible character
        // does.
        if (scalar < 0 || !text::isWhitespace(static_cast<char32_t>(scalar))) {
            break;
        }
        at = static_cast<std::size_t>(next);
    }
    return at;
}

bool continuesTagName(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_';
}

char lowered(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Whether the "<" just before `at` starts a tag of `name`, opening or closing.
bool startsTag(std::string_view text, std::size_t at, std::string_view name) {
    at = skipWhitespace(text, at);
    if (at < text.size() && text[at] == '/') {
        at = skipWhitespace(text, at + 1);
    }
    // `at` never passes the end of the text, so this subtraction cannot wrap.
    if (text.size() - at < name.size()) {
        return false;
    }
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (lowered(text[at + i]) != lowered(name[i])) {
            return false;
        }
    }
    at += name.size();
    // For the name "b", "<b>" and a final "<b" count as tags, but "<body" does not.
    return at == text.size() || !continuesTagName(text[at]);
}

} // namespace

std::string withoutTags(std::string_view text, std::string_view tagName) {
    std::string out;
    out.reserve(text.size());
    std::size_t copied = 0;
    for (auto at = text.find('<'); at != std::string_view::npos; at = text.find('<', at + 1)) {
        if (startsTag(text, at + 1, tagName)) {
            // With "a</b>" and the name "b", `at` is 1: "a" and the escape are written and
            // `copied` becomes 2, so "/b>" is left for the next append.
            out.append(text.substr(copied, at - copied));
            out += "&lt;";
            copied = at + 1;
        }
    }
    out.append(text.substr(copied));
    return out;
}

} // namespace zorva::core::markup
