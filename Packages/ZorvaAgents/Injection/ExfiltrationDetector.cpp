/*
 * Examines a web address for copied text, key-like values, unusual length and long encoded values,
 * and returns a readable warning for each sign found. The address is split into decoded query
 * items, path components and a fragment, which are folded the same way as the corpus so that case,
 * spacing and percent-encoding do not hide a copy. Overlapping windows of those pieces are looked
 * up in the corpus with a rolling hash; the redaction, length and pattern checks follow
 * independently. Apart from one compiled pattern, nothing is kept between calls.
 */
#include "ZorvaAgents/Injection/ExfiltrationDetector.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <unordered_map>

namespace zorva::agents::ExfiltrationDetector {
namespace {

// Each corpus text is cut to this many characters before folding, which bounds the work per text;
// what lies beyond is not compared.
constexpr std::size_t corpusCharacterLimit = 200000;

struct QueryItem {
    std::string name;
    std::string value;
};

struct Parts {
    std::vector<QueryItem> items;
    std::vector<std::string> pathComponents;
    std::optional<std::string> fragment;
};

// Splits on the raw delimiters first and decodes each piece afterwards, so an encoded delimiter
// stays part of its piece. The path "/a//b%20c" gives "/", "a" and "b c": the root is a component
// of its own and empty components are dropped.
Parts partsOf(const core::URL &url) {
    Parts parts;
    if (const auto &query = url.query()) {
        std::size_t start = 0;
        // The bound is inclusive, so an empty query or one that ends in "&" yields an item with an
        // empty name and value; folding and filtering remove it later.
        while (start <= query->size()) {
            auto end = query->find('&', start);
            if (end == std::string::npos) {
                end = query->size();
            }
            const std::string_view item(query->data() + start, end - start);
            // Only the first "=" separates name from value: "a=b=c" gives the name "a" and the
            // value "b=c".
            const auto equals = item.find('=');
            parts.items.push_back(
                equals == std::string_view::npos
                    ? QueryItem{core::URL::percentDecoded(item), ""}
                    : QueryItem{core::URL::percentDecoded(item.substr(0, equals)),
                                core::URL::percentDecoded(item.substr(equals + 1))});
            start = end + 1;
        }
    }
    const auto &path = url.path();
    if (!path.empty() && path.front() == '/') {
        parts.pathComponents.emplace_back("/");
    }
    std::size_t start = 0;
    while (start < path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) {
            end = path.size();
        }
        if (end > start) {
            parts.pathComponents.push_back(
                core::URL::percentDecoded(path.substr(start, end - start)));
        }
        start = end + 1;
    }
    if (url.fragment()) {
        parts.fragment = core::URL::percentDecoded(*url.fragment());
    }
    return parts;
}

// Form encoding writes a space as "+". This is applied after percent-decoding, so a plus that was
// written as %2B becomes a space too.
std::string plusAsSpace(std::string text) {
    std::replace(text.begin(), text.end(), '+', ' ');
    return text;
}

std::string joined(const std::vector<std::string> &pieces, std::string_view separator) {
    std::string out;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        out += (i > 0 ? std::string(separator) : std::string()) + pieces[i];
    }
    return out;
}

// Byte offsets of the character boundaries of the text, the end included.
std::vector<std::size_t> boundaries(std::string_view text) {
    std::vector<std::size_t> out;
    std::size_t offset = 0;
    core::text::forEachCharacter(text, [&](std::string_view character) {
        out.push_back(offset);
        offset += character.size();
        return true;
    });
    // With the end included, the window of t characters from index i is the bytes from entry i to
    // entry i + t, even for the last window. The text "aéb" gives 0, 1, 3, 4.
    out.push_back(offset);
    return out;
}

constexpr std::uint64_t base = 1099511628211ULL;

// The first byte carries the highest power: bytes a, b, c give a * base^2 + b * base + c, modulo
// 2^64 through unsigned wrap-around. The rolling step below depends on exactly this form.
std::uint64_t hashOf(std::string_view bytes) {
    std::uint64_t h = 0;
    for (const unsigned char c : bytes) {
        h = h * base + c;
    }
    return h;
}

// Whether any text holds any window: one rolling pass per text and window length.
bool anyWindowIn(const std::vector<std::string> &windows, const std::vector<std::string> &texts) {
    // Grouped by byte length because a rolling hash has a fixed width, and windows of equal
    // character count can differ in bytes. The tables hold pointers into the caller's vector,
    // which must not change during the search.
    std::map<std::size_t, std::unordered_multimap<std::uint64_t, const std::string *>> byLength;
    for (const auto &window : windows) {
        byLength[window.size()].emplace(hashOf(window), &window);
    }
    for (const auto &[length, table] : byLength) {
        // Becomes base^(length - 1), the weight of the byte about to leave the window; for a
        // length of 3 that is base squared.
        std::uint64_t top = 1;
        for (std::size_t i = 1; i < length; ++i) {
            top *= base;
        }
        for (const auto &text : texts) {
            if (text.size() < length) {
                continue;
            }
            std::uint64_t h = hashOf(std::string_view(text).substr(0, length));
            for (std::size_t at = 0;; ++at) {
                const auto [first, last] = table.equal_range(h);
                for (auto it = first; it != last; ++it) {
                    // An equal hash only nominates a window. The byte comparison decides, so a
                    // collision cannot cause a false match.
                    if (text.compare(at, length, *it->second) == 0) {
                        return true;
                    }
                }
                // The last position has been compared by now; another step would read beyond the
                // text.
                if (at + length >= text.size()) {
                    break;
                }
                // Moves the window one byte on, as from "abc" to "bcd": the outgoing byte's share
                // is taken off, the rest rises by one power and the incoming byte is added. The
                // cost per position does not depend on the window's length.
                h = (h - static_cast<unsigned char>(text[at]) * top) * base +
                    static_cast<unsigned char>(text[at + length]);
            }
        }
    }
    return false;
}

// True for 64 or more characters of the standard or URL-safe Base64 alphabet with up to two "=" at
// the end; a dot or a space inside rules the value out. If the pattern fails to compile, this
// check stays silent and the others still work.
bool isEncodedValue(const std::string &value) {
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8("^[A-Za-z0-9+/_\\-]{64,}={0,2}$"), 0, status));
        return U_FAILURE(status) ? nullptr : std::move(compiled);
    }();
    if (!pattern) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto input = icu::UnicodeString::fromUTF8(value);
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    return U_SUCCESS(status) && matcher->find(status) && U_SUCCESS(status);
}

} // namespace

std::string fold(std::string_view text) {
    const auto lower = core::text::lowercased(text);
    std::string out;
    bool pendingSpace = false;
    core::text::forEachCharacter(lower, [&](std::string_view character) {
        const auto source = icu::UnicodeString::fromUTF8(
            icu::StringPiece(character.data(), static_cast<int32_t>(character.size())));
        const bool blank = source.length() > 0 &&
                           core::text::isWhitespace(static_cast<char32_t>(source.char32At(0)));
        if (blank) {
            // A blank is only remembered here and written once a visible character follows.
            // Leading blanks find the output empty and trailing ones are never written, so "
            // Hello \n World " becomes "hello world".
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) {
                out += ' ';
                pendingSpace = false;
            }
            out += character;
        }
        return true;
    });
    return out;
}

std::vector<std::string> warnings(const core::URL &url, const std::vector<std::string> &corpus,
                                  std::size_t threshold) {
    // A threshold of 0 would produce empty windows, which match any text.
    const std::size_t t = std::max<std::size_t>(threshold, 1);
    const auto parts = partsOf(url);

    std::vector<std::string> segments;
    for (const auto &item : parts.items) {
        segments.push_back(fold(plusAsSpace(item.value)));
        segments.push_back(fold(plusAsSpace(item.name)));
    }
    for (const auto &component : parts.pathComponents) {
        segments.push_back(fold(plusAsSpace(component)));
    }
    if (parts.fragment) {
        segments.push_back(fold(plusAsSpace(*parts.fragment)));
    }
    // The lone "/" is the root component and carries no content.
    std::erase_if(segments, [](const std::string &s) { return s.empty() || s == "/"; });

    std::vector<std::string> values;
    for (const auto &item : parts.items) {
        if (auto folded = fold(plusAsSpace(item.value)); !folded.empty()) {
            values.push_back(std::move(folded));
        }
    }
    std::vector<std::string> pathParts;
    for (const auto &component : parts.pathComponents) {
        // Plus signs are kept for the joined path, whereas the single components above were folded
        // with them read as spaces.
        if (auto folded = fold(component); !folded.empty() && folded != "/") {
            pathParts.push_back(std::move(folded));
        }
    }
    std::vector<std::string> candidates = segments;
    // Text spread over several parameters can be too short in each of them, so the values are also
    // tried together, with and without a space: "the quick" and "brown fox" give "the quickbrown
    // fox" and "the quick brown fox".
    if (values.size() >= 2) {
        candidates.push_back(joined(values, ""));
        candidates.push_back(joined(values, " "));
    }
    if (pathParts.size() >= 2) {
        candidates.push_back(joined(pathParts, ""));
        candidates.push_back(joined(pathParts, " "));
    }
    // A shorter candidate cannot fill a single window. It also drops out of the redaction check
    // below, which looks at the whole address separately.
    std::erase_if(candidates,
                  [t](const std::string &c) { return core::text::characterCount(c) < t; });

    std::vector<std::string> texts;
    for (const auto &text : corpus) {
        auto folded = fold(core::text::prefix(text, corpusCharacterLimit));
        if (core::text::characterCount(folded) >= t) {
            texts.push_back(std::move(folded));
        }
    }

    std::vector<std::string> out;
    // Windows start every half threshold, while the corpus is searched at every byte. A copied run
    // is certain to contain a full window from t + step - 1 characters on, which is 35 for the
    // default of 24; a shorter one is found only if it lines up with a window.
    const std::size_t step = t > 1 ? t / 2 : 1;
    std::vector<std::string> windows;
    for (const auto &candidate : candidates) {
        const auto bounds = boundaries(candidate);
        const std::size_t length = bounds.size() - 1;
        for (std::size_t start = 0; start + t <= length; start += step) {
            windows.push_back(candidate.substr(bounds[start], bounds[start + t] - bounds[start]));
        }
    }
    if (!windows.empty() && !texts.empty() && anyWindowIn(windows, texts)) {
        out.push_back("This address contains text copied from the conversation or from your "
                      "documents. Fetching it would send that text to " +
                      (url.host() ? *url.host() : std::string("the website")) + ".");
    }

    // Any change the redactor makes counts as a sign of a key. The decoded candidates are tried
    // besides the address itself because percent-encoding can break up a value the redactor would
    // otherwise recognise.
    const auto changed = [](const std::string &text) {
        return core::Redactor::redact(text) != text;
    };
    if (changed(url.string()) || std::any_of(candidates.begin(), candidates.end(), changed)) {
        out.emplace_back("This address appears to contain a key or a password.");
    }

    const auto q = core::text::characterCount(url.query().value_or(""));
    const auto n = core::text::characterCount(url.string());
    // The query is measured first and the two length warnings exclude each other: an address of
    // 600 characters with a query of 450 is reported for its query alone. A query of 400 in an
    // address of 500 characters raises neither.
    if (q >= 401) {
        out.push_back("This address carries an unusually long query (" +
                      core::numbers::decimal(static_cast<std::int64_t>(q)) +
                      " characters); check what is being sent.");
    } else if (n >= 501) {
        out.push_back("This address is unusually long (" +
                      core::numbers::decimal(static_cast<std::int64_t>(n)) +
                      " characters); check what is being sent.");
    }

    // The unfolded values are needed here, because the folded ones had their plus signs, which
    // belong to the Base64 alphabet, turned into spaces.
    std::vector<std::string> raw;
    for (const auto &item : parts.items) {
        raw.push_back(item.value);
    }
    raw.insert(raw.end(), parts.pathComponents.begin(), parts.pathComponents.end());
    if (std::any_of(raw.begin(), raw.end(), isEncodedValue)) {
        out.emplace_back("This address carries a long encoded value; it may hide data being "
                         "sent out.");
    }
    return out;
}

} // namespace zorva::agents::ExfiltrationDetector
