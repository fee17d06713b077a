/*
 * Masks secrets in text and in JSON values, and builds the one-line summary of a call from the
 * masked copy. Text passes through the core redactor and then a name=value pattern. JSON is copied
 * with an explicit stack: isSensitive decides by member name whether a value is masked whole, and
 * remaining strings are masked as text and cut.
 */
#include "ZorvaAgents/Approvals/AuditRedactor.hpp"

#include "ZorvaCore/Errors/Redactor.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

namespace zorva::agents::AuditRedactor {
namespace {

// Compared with lower-cased words that hold only letters and digits, so an entry with a capital or
// a separator would never match.
const std::unordered_set<std::string> &sensitiveWords() {
    static const std::unordered_set<std::string> words{
        "key",    "apikey",        "token",     "password",   "passwd",      "pwd",
        "secret", "authorization", "auth",      "credential", "credentials", "cookie",
        "bearer", "passphrase",    "signature", "session"};
    return words;
}

// Compiled once for the process; absent when it cannot be built.
const icu::RegexPattern *assignment() {
    // Group 1 takes the name, the separator and an opening quote, which the replacement keeps. The
    // value must run to at least six characters without a space, quote, comma, semicolon, closing
    // brace or ampersand: my_token=abcdef matches, my_token=abcde does not.
    static const std::unique_ptr<icu::RegexPattern> pattern = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexPattern> compiled(icu::RegexPattern::compile(
            icu::UnicodeString::fromUTF8(
                R"re((?i)(?<![A-Za-z0-9])((?:[A-Za-z0-9]+[_\-])*(?:token|key|apikey|passwd|pwd|passphrase|auth|authorization|cookie|credentials?)["']?\s*[:=]\s*["']?)[^\s"',;}&]{6,})re"),
            0, status));
        return U_FAILURE(status) ? nullptr : std::move(compiled);
    }();
    return pattern.get();
}

std::string cut(const std::string &text, std::size_t limit) {
    const auto length = core::text::characterCount(text);
    // Counts characters, not bytes. The note comes on top of the limit: 500 characters with a
    // limit of 120 give the first 120, an ellipsis and "(500 characters)".
    if (length <= limit) {
        return text;
    }
    return std::string(core::text::prefix(text, limit)) + "\u2026 (" +
           core::numbers::decimal(static_cast<std::int64_t>(length)) + " characters)";
}

} // namespace

std::string redact(std::string_view text) {
    std::string masked = core::Redactor::redact(text);
    // From here on each failure returns the core redactor's result, never the raw text.
    const auto *pattern = assignment();
    if (!pattern) {
        return masked;
    }
    UErrorCode status = U_ZERO_ERROR;
    const auto input = icu::UnicodeString::fromUTF8(masked);
    // The matcher refers to the input instead of copying it, so input must be a named variable
    // that outlives it.
    const std::unique_ptr<icu::RegexMatcher> matcher(pattern->matcher(input, status));
    if (U_FAILURE(status)) {
        return masked;
    }
    // "$1" puts the name and separator back, so only the value is replaced.
    const auto result =
        matcher->replaceAll(icu::UnicodeString::fromUTF8("$1" + std::string(mask)), status);
    if (U_FAILURE(status)) {
        return masked;
    }
    std::string out;
    result.toUTF8String(out);
    return out;
}

core::JSONValue redact(const core::JSONValue &value, std::size_t maxStringLength) {
    // A value that holds no others comes out at once; an array or object is absent here.
    const auto leaf =
        [maxStringLength](const core::JSONValue &v) -> std::optional<core::JSONValue> {
        if (const auto *text = v.stringValue()) {
            // Masks before cutting: a secret shortened by the cut could fall below the pattern's
            // six characters and stay visible. The noted length is therefore that of the masked
            // text.
            return core::JSONValue(cut(redact(*text), maxStringLength));
        }
        if (v.arrayValue() || v.objectValue()) {
            return std::nullopt;
        }
        return v;
    };
    // Values built in code can nest deeper than parsed ones: the walk keeps its own stack of the
    // arrays and objects open, each with the copy being built, instead of one call per level.
    struct Open {
        // Exactly one of the two is set. They point into the input, which is never copied as a
        // whole.
        const core::JSONValue::Array *array = nullptr;
        const core::JSONValue::Object *object = nullptr;
        std::size_t nextElement = 0;
        core::JSONValue::Object::const_iterator nextMember;
        core::JSONValue::Array arrayOut;
        core::JSONValue::Object objectOut;
        // The member whose value is being built.
        std::string name;

        // Accepts only an array or object, the values for which leaf returns nothing; for others
        // the reserve below would go through a null pointer.
        explicit Open(const core::JSONValue &v)
            : array(v.arrayValue())
            , object(v.objectValue()) {
            if (object) {
                nextMember = object->begin();
            } else {
                arrayOut.reserve(array->size());
            }
        }
        void add(core::JSONValue built) {
            if (array) {
                arrayOut.push_back(std::move(built));
            } else {
                // Uses the name saved when the walk went into this member, so it must be set
                // before the child is built.
                objectOut.emplace(std::move(name), std::move(built));
            }
        }
    };
    if (auto done = leaf(value)) {
        return std::move(*done);
    }
    std::vector<Open> open;
    open.emplace_back(value);
    while (true) {
        // Fetched anew each turn, because emplace_back may relocate the stack and pop_back
        // destroys its last entry.
        auto &top = open.back();
        const core::JSONValue *child = nullptr;
        if (top.array) {
            if (top.nextElement < top.array->size()) {
                // Moves on before the child is built, so the walk resumes at the next element once
                // a nested child closes.
                child = &(*top.array)[top.nextElement++];
            }
        } else {
            // Sensitive members are finished inside this loop; it stops at the first one whose
            // value has to be built.
            while (!child && top.nextMember != top.object->end()) {
                const auto &[name, member] = *top.nextMember++;
                // A null stays null, which shows that no value was given.
                if (isSensitive(name) && !member.isNull()) {
                    top.objectOut.emplace(name, core::JSONValue(std::string(mask)));
                } else {
                    top.name = name;
                    child = &member;
                }
            }
        }
        if (!child) {
            // The copy is moved out before pop_back destroys the entry that holds it, then added
            // to the parent.
            core::JSONValue built = top.array ? core::JSONValue(std::move(top.arrayOut))
                                              : core::JSONValue(std::move(top.objectOut));
            open.pop_back();
            if (open.empty()) {
                return built;
            }
            open.back().add(std::move(built));
        } else if (auto done = leaf(*child)) {
            top.add(std::move(*done));
        } else {
            open.emplace_back(*child);
        }
    }
}

// Splits the name at characters other than letters and digits and where a capital follows a
// lower-case letter. Words match whole: "accessToken" is sensitive through "token", while "monkey"
// is not caught by "key".
bool isSensitive(std::string_view fieldName) {
    const auto source = icu::UnicodeString::fromUTF8(
        icu::StringPiece(fieldName.data(), static_cast<int32_t>(fieldName.size())));
    std::vector<icu::UnicodeString> words;
    icu::UnicodeString current;
    UChar32 last = 0;
    // Steps by code point, so a character stored as two UTF-16 units is read once.
    for (int32_t i = 0; i < source.length(); i = source.moveIndex32(i, 1)) {
        const UChar32 c = source.char32At(i);
        if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) {
            if (u_isupper(c) && !current.isEmpty() && u_islower(last)) {
                words.push_back(current);
                current.remove();
            }
            current.append(c);
            last = c;
        } else if (!current.isEmpty()) {
            words.push_back(current);
            current.remove();
        }
    }
    if (!current.isEmpty()) {
        words.push_back(current);
    }
    if (words.empty()) {
        return false;
    }
    const auto &sensitive = sensitiveWords();
    std::string joined;
    for (const auto &word : words) {
        std::string utf8;
        word.toUTF8String(utf8);
        const auto lower = core::text::lowercased(utf8);
        if (sensitive.contains(lower)) {
            return true;
        }
        joined += lower;
    }
    // Catches listed words that the split broke up: "passWord" gives "pass" and "word", which join
    // to "password".
    return sensitive.contains(joined);
}

std::string summary(std::string_view toolName, const core::JSONValue &arguments) {
    const auto redacted = redact(arguments, 120);
    const auto *object = redacted.objectValue();
    if (!object || object->empty()) {
        return "Run " + std::string(toolName);
    }
    // Points into redacted, which must stay alive until the line is built.
    std::vector<std::pair<std::string, const core::JSONValue *>> members;
    for (const auto &[name, value] : *object) {
        members.emplace_back(name, &value);
    }
    // Sorted before the limit of six, so the names decide which members appear. Comparing
    // normalised forms orders composed and decomposed spellings alike.
    std::sort(members.begin(), members.end(), [](const auto &a, const auto &b) {
        return core::text::nfc(a.first) < core::text::nfc(b.first);
    });
    std::string out = "Run " + std::string(toolName) + " with ";
    for (std::size_t i = 0; i < members.size() && i < 6; ++i) {
        const auto &[name, value] = members[i];
        std::string shown;
        if (const auto *text = value->stringValue()) {
            shown = *text;
            std::replace(shown.begin(), shown.end(), '\n', ' ');
        } else {
            shown = value->serialized(false);
        }
        out += (i > 0 ? ", " : "") + name + ": " + shown;
    }
    // The limit covers the whole line, "Run" and the tool name included; the ellipsis is added
    // beyond the 400.
    if (core::text::characterCount(out) > 400) {
        return std::string(core::text::prefix(out, 400)) + "\u2026";
    }
    return out;
}

} // namespace zorva::agents::AuditRedactor
