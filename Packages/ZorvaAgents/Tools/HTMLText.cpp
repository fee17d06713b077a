/*
 * Turns the bytes of an HTML page into plain text. extract walks from tag to tag, copies what lies
 * between and puts spaces, line breaks or bullets where a tag separates text. Its raw result then
 * goes through decodeEntities and last through collapse, so white space written as references is
 * tidied too. title searches the page on its own, because extract skips the head where a title
 * normally stands, and then uses the same two steps.
 */
#include "ZorvaAgents/Tools/HTMLText.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <unicode/utf8.h>

#include <array>
#include <charconv>
#include <map>
#include <set>
#include <vector>

namespace zorva::agents::HTMLText {
namespace {

// Counts the code points looked at after "&", the ";" included, so a name can have nine at most.
// The highest code point, "#x10FFFF", needs eight and fits.
constexpr std::size_t maxEntityName = 10;
constexpr std::size_t maxTitleCharacters = 300;

// Elements whose whole content carries no readable text.
const std::set<std::string, std::less<>> &skippedElements() {
    static const std::set<std::string, std::less<>> names = {
        "script", "style", "noscript", "svg",    "template",
        "iframe", "head",  "object",   "select", "canvas"};
    return names;
}

// Tags that extract turns into a line break, whether they open or close; "li", "tr", "td" and "th"
// have rules of their own there. Names must be lower case, as extract folds a tag's name before
// the lookup.
const std::set<std::string, std::less<>> &breakingElements() {
    static const std::set<std::string, std::less<>> names = {
        "p",  "div",     "br",      "h1",     "h2",     "h3",         "h4",   "h5",
        "h6", "section", "article", "header", "footer", "blockquote", "pre",  "table",
        "ul", "ol",      "dd",      "dt",     "hr",     "figcaption", "title"};
    return names;
}

const std::map<std::string, std::string, std::less<>> &entities() {
    // std::less<> lets resolve look up a string_view without building a string first. Letter case
    // counts, so "&AMP;" is not found and stays as written.
    static const std::map<std::string, std::string, std::less<>> table = {
        {"amp", "&"},         {"lt", "<"},          {"gt", ">"},          {"quot", "\""},
        {"apos", "'"},        {"nbsp", " "},        {"mdash", "\u2014"},  {"ndash", "\u2013"},
        {"hellip", "\u2026"}, {"rsquo", "\u2019"},  {"lsquo", "\u2018"},  {"rdquo", "\u201d"},
        {"ldquo", "\u201c"},  {"eacute", "\u00e9"}, {"egrave", "\u00e8"}, {"ecirc", "\u00ea"},
        {"agrave", "\u00e0"}, {"acirc", "\u00e2"},  {"ccedil", "\u00e7"}, {"ocirc", "\u00f4"},
        {"ugrave", "\u00f9"}, {"ucirc", "\u00fb"},  {"icirc", "\u00ee"},  {"iuml", "\u00ef"},
        {"euml", "\u00eb"},   {"ouml", "\u00f6"},   {"uuml", "\u00fc"},   {"auml", "\u00e4"},
        {"szlig", "\u00df"},  {"ntilde", "\u00f1"}, {"copy", "\u00a9"},   {"reg", "\u00ae"},
        {"trade", "\u2122"},  {"laquo", "\u00ab"},  {"raquo", "\u00bb"},  {"deg", "\u00b0"},
        {"euro", "\u20ac"},   {"pound", "\u00a3"},  {"times", "\u00d7"},  {"middot", "\u00b7"},
        {"bull", "\u2022"},
    };
    return table;
}

char lowerASCII(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool isAlphanumericASCII(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The position of `needle` (lower-case ASCII) at or after `from`, letter case ignored.
std::size_t findFolded(std::string_view haystack, std::string_view needle, std::size_t from) {
    if (needle.empty() || haystack.size() < needle.size()) {
        return std::string_view::npos;
    }
    for (std::size_t i = from; i + needle.size() <= haystack.size(); ++i) {
        if (lowerASCII(haystack[i]) != needle[0]) {
            continue;
        }
        std::size_t k = 1;
        while (k < needle.size() && lowerASCII(haystack[i + k]) == needle[k]) {
            ++k;
        }
        if (k == needle.size()) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The text of a code point, or empty for one that is no Unicode scalar.
std::string scalarText(std::uint32_t value) {
    if (value >= 0x110000 || (value >= 0xD800 && value <= 0xDFFF)) {
        return {};
    }
    std::array<char, 4> bytes{};
    int32_t length = 0;
    UBool error = false;
    U8_APPEND(reinterpret_cast<uint8_t *>(bytes.data()), length, 4, static_cast<UChar32>(value),
              error);
    return error ? std::string() : std::string(bytes.data(), static_cast<std::size_t>(length));
}

// The replacement of a reference's name; absent when it names nothing.
std::optional<std::string> resolve(std::string_view name) {
    if (!name.empty() && name[0] == '#') {
        const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
        const auto digits = name.substr(hex ? 2 : 1);
        std::uint32_t value = 0;
        const auto *end = digits.data() + digits.size();
        const auto parsed = std::from_chars(digits.data(), end, value, hex ? 16 : 10);
        // The whole rest must be digits: "#65" gives "A", but "#65a" stops early at "a", and a
        // number too large for 32 bits sets ec. Both count as no reference.
        if (digits.empty() || parsed.ec != std::errc{} || parsed.ptr != end) {
            return std::nullopt;
        }
        auto text = scalarText(value);
        if (text.empty()) {
            return std::nullopt;
        }
        return text;
    }
    const auto found = entities().find(name);
    if (found == entities().end()) {
        return std::nullopt;
    }
    return found->second;
}

// The end of the code point that starts at `i`.
std::size_t nextScalar(std::string_view text, std::size_t i) {
    // The position must lie before the end of the text. U8_NEXT moves on by at least one byte even
    // over ill-formed input, which keeps the callers' loops going forward.
    int32_t offset = static_cast<int32_t>(i);
    UChar32 c = 0;
    U8_NEXT(reinterpret_cast<const uint8_t *>(text.data()), offset,
            static_cast<int32_t>(text.size()), c);
    return static_cast<std::size_t>(offset);
}

} // namespace

std::string decodeEntities(std::string_view text) {
    if (text.find('&') == std::string_view::npos) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    // Each round copies the text up to the next "&" and then either replaces a reference or keeps
    // the sign alone. A replacement is not read again, so "&amp;lt;" becomes "&lt;" and not "<".
    while (i < text.size()) {
        const auto amp = text.find('&', i);
        if (amp == std::string_view::npos) {
            out.append(text.substr(i));
            break;
        }
        out.append(text.substr(i, amp - i));
        // The ";" within the next few characters.
        std::size_t semicolon = std::string_view::npos;
        std::size_t scan = amp + 1;
        for (std::size_t count = 0; count < maxEntityName && scan < text.size(); ++count) {
            if (text[scan] == ';') {
                semicolon = scan;
                break;
            }
            scan = nextScalar(text, scan);
        }
        if (semicolon != std::string_view::npos) {
            if (const auto replacement = resolve(text.substr(amp + 1, semicolon - amp - 1))) {
                out += *replacement;
                i = semicolon + 1;
                continue;
            }
        }
        // Only the "&" is consumed here, so the characters after it are searched again: "&x&amp;"
        // first fails as one name and then gives "&x&".
        out += '&';
        i = amp + 1;
    }
    return out;
}

// Works in two steps: it splits the text into lines with their inner spaces already reduced, then
// joins the lines. "a  b \n\n\n c" gives the lines "a b", "", "" and "c" and comes out as "a
// b\n\nc".
std::string collapse(std::string_view text) {
    std::vector<std::string> lines(1);
    std::size_t i = 0;
    bool pendingSpace = false;
    while (i < text.size()) {
        const std::size_t next = nextScalar(text, i);
        const auto scalar = text.substr(i, next - i);
        const bool lineBreak = scalar == "\n" || scalar == "\v" || scalar == "\f" ||
                               scalar == "\r" || scalar == "\u0085" || scalar == "\u2028" ||
                               scalar == "\u2029";
        if (lineBreak) {
            // "\r\n" is one break; counted as two, it would put an empty line after each line of
            // such a text.
            const bool pair = scalar == "\r" && next < text.size() && text[next] == '\n';
            lines.emplace_back();
            pendingSpace = false;
            i = pair ? next + 1 : next;
            continue;
        }
        if (scalar == " " || scalar == "\t" || scalar == "\u00a0") {
            // A space is only noted here and written before the next visible character. An empty
            // line notes none and a line break clears it, so neither end of a line keeps spaces.
            pendingSpace = !lines.back().empty();
        } else {
            if (pendingSpace) {
                lines.back() += ' ';
                pendingSpace = false;
            }
            lines.back().append(scalar);
        }
        i = next;
    }
    std::string out;
    bool emptyPending = false;
    for (const auto &line : lines) {
        if (line.empty()) {
            emptyPending = !out.empty();
            continue;
        }
        if (!out.empty()) {
            out += emptyPending ? "\n\n" : "\n";
        }
        emptyPending = false;
        out += line;
    }
    return out;
}

std::string extract(std::string_view html) {
    std::string out;
    out.reserve(html.size() / 2);
    const std::size_t n = html.size();
    std::size_t i = 0;
    // Once a search for "</head" has failed, every later one would fail too: a page of open
    // heads would otherwise be searched to its end once per head.
    bool headNeverCloses = false;
    // Everything before i has been copied or dropped, and each round moves i forward or leaves the
    // loop.
    while (i < n) {
        const auto lt = html.find('<', i);
        if (lt == std::string_view::npos) {
            out.append(html.substr(i));
            break;
        }
        out.append(html.substr(i, lt - i));
        i = lt;
        // Comments come before the tag rules because they may hold ">" and whole tags. One that is
        // never closed drops the rest of the page.
        if (html.substr(i, 4) == "<!--") {
            const auto close = html.find("-->", i + 4);
            if (close == std::string_view::npos) {
                break;
            }
            i = close + 3;
            continue;
        }
        if (i + 1 >= n) {
            out += '<';
            break;
        }
        const bool endTag = html[i + 1] == '/';
        const std::size_t nameStart = endTag ? i + 2 : i + 1;
        if (nameStart >= n) {
            out += '<';
            ++i;
            continue;
        }
        std::size_t nameEnd = nameStart;
        std::string name;
        while (nameEnd < n && isAlphanumericASCII(html[nameEnd])) {
            name += lowerASCII(html[nameEnd++]);
        }
        // A "<" with no name after it is plain text, as in "a < b". A doctype or an XML
        // declaration goes on and is dropped as a tag without a name.
        if (name.empty() && html[nameStart] != '?' && html[nameStart] != '!') {
            out += '<';
            ++i;
            continue;
        }
        std::size_t close = nameEnd;
        // A ">" inside a quoted attribute value does not end the tag, so title="x > y" is passed
        // over whole.
        char quote = 0;
        while (close < n) {
            const char c = html[close];
            if (quote != 0) {
                quote = c == quote ? 0 : quote;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (c == '>') {
                break;
            }
            ++close;
        }
        const bool selfClosing = close < n && close > nameEnd && html[close - 1] == '/';
        i = close < n ? close + 1 : n;

        if (!endTag && skippedElements().contains(name)) {
            out += ' ';
            // A self-closing one has no content to skip.
            if (selfClosing) {
                continue;
            }
            const bool head = name == "head";
            const auto end =
                head && headNeverCloses ? std::string_view::npos : findFolded(html, "</" + name, i);
            headNeverCloses = headNeverCloses || (head && end == std::string_view::npos);
            if (end != std::string_view::npos) {
                const auto gt = html.find('>', end);
                i = gt == std::string_view::npos ? n : gt + 1;
                continue;
            }
            // A head left open ends where the body starts.
            if (head) {
                // The character after "<body" must not continue the name, so a longer name such as
                // "bodyx" is passed over. The main loop then goes on at the body tag itself.
                auto body = findFolded(html, "<body", i);
                while (body != std::string_view::npos && body + 5 < n &&
                       isAlphanumericASCII(html[body + 5])) {
                    body = findFolded(html, "<body", body + 5);
                }
                if (body != std::string_view::npos) {
                    i = body;
                    continue;
                }
            }
            // A skipped element that never closes takes the rest of the page with it; the text
            // gathered so far is still returned.
            break;
        }
        if (name == "li") {
            if (!endTag) {
                out += "\n\u2022 ";
            }
        } else if (name == "tr") {
            if (endTag) {
                out += '\n';
            }
        } else if (breakingElements().contains(name)) {
            // Opening and closing tags both break, so two adjoining paragraphs end up with one
            // empty line between them: "\na\n\nb\n" collapses to "a\n\nb".
            out += '\n';
        } else if (name == "td" || name == "th") {
            out += ' ';
        }
    }
    // Decoding has to wait until the tags are gone: text written as "&lt;b&gt;" must come out as
    // "<b>" and not be taken for a tag.
    return collapse(decodeEntities(core::text::repairedUTF8(out)));
}

std::optional<std::string> title(std::string_view html) {
    const auto open = findFolded(html, "<title", 0);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const auto gt = html.find('>', open);
    if (gt == std::string_view::npos) {
        return std::nullopt;
    }
    const auto close = findFolded(html, "</title", gt);
    if (close == std::string_view::npos) {
        return std::nullopt;
    }
    const auto raw = core::text::repairedUTF8(html.substr(gt + 1, close - gt - 1));
    // The limit applies before decoding, so "&eacute;" uses up eight of the 300 characters, and a
    // reference cut in two by the limit stays as written.
    auto text = collapse(decodeEntities(core::text::prefix(raw, maxTitleCharacters)));
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

} // namespace zorva::agents::HTMLText
