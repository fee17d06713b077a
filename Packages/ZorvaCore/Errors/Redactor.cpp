#include "ZorvaCore/Errors/Redactor.hpp"

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/KeyMask.hpp"
#include "ZorvaCore/Support/Check.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <unicode/regex.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace zorva::core::Redactor {
namespace {

constexpr std::string_view bullets3 = "\u2022\u2022\u2022";
constexpr std::string_view bullets8 = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

// Vendor key prefixes. Mistral publishes none; "mstrl_" is our own.
constexpr std::string_view anthropicPrefix = "sk-ant-";
constexpr std::string_view openRouterPrefix = "sk-or-v1-";
constexpr std::string_view openAIProjectPrefix = "sk-proj-";
constexpr std::string_view secretKeyPrefix = "sk-";
constexpr std::string_view huggingFacePrefix = "hf_";
constexpr std::string_view groqPrefix = "gsk_";
constexpr std::string_view xAIPrefix = "xai-";
constexpr std::string_view cerebrasPrefix = "csk-";
constexpr std::string_view mistralPrefix = "mstrl_";
constexpr std::string_view googlePrefix = "AIza";

// The characters a vendor's keys are made of after the prefix.
enum class KeyCharacters { keyCharacters, alphanumerics, wordCharacters };

struct VendorKey {
    std::string_view prefix;
    KeyCharacters characters;
    // The fewest characters after the prefix that make a whole key.
    int minimum;
};

// A longer prefix stands before the shorter one it begins with.
constexpr std::array<VendorKey, 10> vendorKeys{{
    {anthropicPrefix, KeyCharacters::keyCharacters, 8},
    {openRouterPrefix, KeyCharacters::alphanumerics, 8},
    {openAIProjectPrefix, KeyCharacters::keyCharacters, 8},
    {secretKeyPrefix, KeyCharacters::keyCharacters, 16},
    {huggingFacePrefix, KeyCharacters::alphanumerics, 16},
    {groqPrefix, KeyCharacters::alphanumerics, 16},
    {xAIPrefix, KeyCharacters::alphanumerics, 16},
    {cerebrasPrefix, KeyCharacters::alphanumerics, 16},
    {mistralPrefix, KeyCharacters::wordCharacters, 16},
    {googlePrefix, KeyCharacters::keyCharacters, 20},
}};

std::string_view characterClass(KeyCharacters characters) {
    switch (characters) {
    case KeyCharacters::keyCharacters:
        return "[A-Za-z0-9_\\-]";
    case KeyCharacters::alphanumerics:
        return "[A-Za-z0-9]";
    case KeyCharacters::wordCharacters:
        return "[A-Za-z0-9_]";
    }
    return "[A-Za-z0-9]";
}

bool isKeyCharacter(KeyCharacters characters, char c) {
    const bool alphanumeric =
        (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    switch (characters) {
    case KeyCharacters::keyCharacters:
        return alphanumeric || c == '_' || c == '-';
    case KeyCharacters::alphanumerics:
        return alphanumeric;
    case KeyCharacters::wordCharacters:
        return alphanumeric || c == '_';
    }
    return alphanumeric;
}

enum class Matching { caseSensitive, ignoringCase };

struct RuleSource {
    std::string pattern;
    std::string replacement;
    Matching matching;
};

// At least `minimum` of the characters, as far as they run. Written as an exact count and a star
// because ICU keeps backtracking state for every pass of an open counted loop, and a long run
// would overflow its stack; a star over a set keeps none.
std::string atLeast(std::string_view chars, int minimum) {
    return std::string(chars) + "{" + numbers::decimal(minimum) + "}" + std::string(chars) + "*";
}

// A vendor key: the prefix where no key character comes right before it, then a run of `chars`.
RuleSource vendorRule(std::string_view prefix, std::string_view chars, int minimum) {
    return RuleSource{"(?<![A-Za-z0-9_\\-])\\Q" + std::string(prefix) + "\\E" +
                          atLeast(chars, minimum),
                      std::string(prefix) + std::string(bullets3), Matching::caseSensitive};
}

std::vector<RuleSource> ruleSources() {
    constexpr std::string_view keyChars = "[A-Za-z0-9_\\-]";
    // Between a name and its value: optional quote, ":" or "=", optional quote.
    const std::string assign = R"(["']?\s*[:=]\s*["']?)";
    const std::string valueChars = R"([^\s"',;}])";
    const std::string tokenChars = R"([A-Za-z0-9._~+/=\-])";
    const std::string masked = "$1" + std::string(bullets3);

    const std::string queryKey = R"(([?\&]key=))" + atLeast(keyChars, 8);
    const std::string schemeCredential =
        "((?:proxy-)?authorization" + assign + R"([A-Za-z]{3,12}\s+))" + atLeast(valueChars, 6);
    const std::string bearerToken = R"(\b(bearer)\s+)" + ("(?=" + tokenChars + "*[0-9]|") +
                                    (tokenChars + "{16})") + atLeast(tokenChars, 8);
    const std::string headerValue =
        "((?:x-api-key|api-key|authorization|x-goog-api-key|proxy-authorization)" + assign + ")" +
        R"((?!(?:basic|bearer|token|digest)\s))" + atLeast(valueChars, 6);
    const std::string secretValue = "((?:api[_\\-]?key|access[_\\-]?token|session[_\\-]?token|"
                                    "refresh[_\\-]?token|client[_\\-]?secret|secret|password|"
                                    "passwd)" +
                                    assign + ")" + atLeast(R"([^\s"',;}\&])", 6);
    const std::string signedParameter =
        R"(((?:^|[?\&\s])(?:token|key|sig|signature)=))" + atLeast(R"([A-Za-z0-9._~+/\-])", 8);

    std::vector<RuleSource> sources;
    for (const auto &key : vendorKeys) {
        sources.push_back(vendorRule(key.prefix, characterClass(key.characters), key.minimum));
    }
    sources.insert(sources.end(),
                   {
                       {queryKey, masked, Matching::ignoringCase},
                       {schemeCredential, masked, Matching::ignoringCase},
                       {bearerToken, "$1 " + std::string(bullets3), Matching::ignoringCase},
                       {headerValue, masked, Matching::ignoringCase},
                       {secretValue, masked, Matching::ignoringCase},
                       {signedParameter, masked, Matching::ignoringCase},
                   });
    return sources;
}

struct Rule {
    std::unique_ptr<icu::RegexPattern> pattern;
    icu::UnicodeString replacement;
};

icu::UnicodeString unicode(std::string_view text) {
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

const std::vector<Rule> &rules() {
    static std::once_flag once;
    static std::vector<Rule> table;
    std::call_once(once, [] {
        for (const auto &source : ruleSources()) {
            UParseError where{};
            UErrorCode status = U_ZERO_ERROR;
            const uint32_t flags =
                source.matching == Matching::ignoringCase ? UREGEX_CASE_INSENSITIVE : 0;
            std::unique_ptr<icu::RegexPattern> pattern(
                icu::RegexPattern::compile(unicode(source.pattern), flags, where, status));
            // The patterns are constants: a failure here is a programming error.
            ZORVA_VERIFY(U_SUCCESS(status) && pattern);
            table.push_back(Rule{std::move(pattern), unicode(source.replacement)});
        }
    });
    return table;
}

enum class Outcome { unchanged, replaced, failed };

Outcome apply(const Rule &rule, const icu::UnicodeString &input, icu::UnicodeString &output) {
    UErrorCode status = U_ZERO_ERROR;
    // The matcher keeps a reference to `input`, which outlives it.
    const std::unique_ptr<icu::RegexMatcher> matcher(rule.pattern->matcher(input, status));
    if (U_FAILURE(status) || !matcher) {
        return Outcome::failed;
    }
    const bool found = matcher->find(status);
    if (U_FAILURE(status)) {
        return Outcome::failed;
    }
    if (!found) {
        return Outcome::unchanged;
    }
    output = matcher->replaceAll(rule.replacement, status);
    return U_FAILURE(status) ? Outcome::failed : Outcome::replaced;
}

constexpr std::array<std::string_view, 10> sensitiveKeyFragments{
    "password", "passwd",  "secret",        "token",  "apikey",
    "api_key",  "api-key", "authorization", "cookie", "credential",
};

// Token counts ("max_tokens", "output_tokens") are not secrets.
bool isSensitiveKey(std::string_view key) {
    const std::string lowered = text::lowercased(key);
    if (std::string_view(lowered).ends_with("tokens")) {
        return false;
    }
    return std::any_of(
        sensitiveKeyFragments.begin(), sensitiveKeyFragments.end(),
        [&](std::string_view fragment) { return lowered.find(fragment) != std::string::npos; });
}

// Where a key fragment that starts at `start` ends: its characters, "*", "." and the elisions
// vendors and our masks write, with a final full stop left out (it ends the sentence).
std::size_t fragmentEnd(std::string_view text, std::size_t start, KeyCharacters characters) {
    constexpr std::array<std::string_view, 2> elisions{"\u2026", "\u2022"};
    std::size_t end = start;
    while (end < text.size()) {
        const char c = text[end];
        if (isKeyCharacter(characters, c) || c == '*' || c == '.') {
            ++end;
            continue;
        }
        const auto elision = std::find_if(elisions.begin(), elisions.end(), [&](auto mark) {
            return text.substr(end).starts_with(mark);
        });
        if (elision == elisions.end()) {
            break;
        }
        end += elision->size();
    }
    while (end > start && text[end - 1] == '.') {
        --end;
    }
    return end;
}

} // namespace

std::string redact(std::string_view input) {
    // The keys the program holds first, whatever their shape; then the known shapes.
    std::string held = heldKeys().mask(input);
    icu::UnicodeString current = unicode(held);
    bool changed = false;
    for (const auto &rule : rules()) {
        icu::UnicodeString next;
        switch (apply(rule, current, next)) {
        case Outcome::unchanged:
            continue;
        case Outcome::replaced:
            current = std::move(next);
            changed = true;
            continue;
        case Outcome::failed:
            // Never let a text through that a rule could not check.
            return std::string(bullets3);
        }
    }
    if (!changed) {
        return held;
    }
    std::string out;
    current.toUTF8String(out);
    return out;
}

std::map<std::string, std::string> redact(const std::map<std::string, std::string> &headers) {
    std::map<std::string, std::string> out;
    for (const auto &[name, value] : headers) {
        const std::string lower = text::lowercased(name);
        const bool sensitive = std::find(sensitiveHeaders.begin(), sensitiveHeaders.end(), lower) !=
                               sensitiveHeaders.end();
        out.emplace(name, sensitive ? std::string(bullets3) : redact(value));
    }
    return out;
}

std::string maskKeyFragments(std::string_view text) {
    constexpr std::size_t shortestFragment = 8;
    constexpr std::size_t keptCharacters = 4;
    std::string out;
    std::size_t copied = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i > 0 && isKeyCharacter(KeyCharacters::keyCharacters, text[i - 1])) {
            ++i;
            continue;
        }
        // The longest prefix first; a shorter one that starts here too counts only where its
        // run goes on past the longer one's, in characters the longer one's keys do not have
        // ("sk-or-v1-ab_..." is an "sk-" key).
        std::optional<std::size_t> runEnd;
        for (const auto &key : vendorKeys) {
            if (!text.substr(i).starts_with(key.prefix)) {
                continue;
            }
            const std::size_t start = i + key.prefix.size();
            const std::size_t end = fragmentEnd(text, start, key.characters);
            const std::string_view fragment = text.substr(start, end - start);
            if ((!runEnd || end > *runEnd) && text::characterCount(fragment) >= shortestFragment) {
                out.append(text.substr(copied, start - copied));
                out.append(bullets3);
                out.append(text::suffix(fragment, keptCharacters));
                copied = end;
                runEnd = end;
                break;
            }
            runEnd = std::max(runEnd.value_or(end), end);
        }
        // The run is one fragment, masked or too short to hide anything: the search goes on
        // after it, so that every character is looked at a bounded number of times.
        i = std::max(runEnd.value_or(i), i + 1);
    }
    if (copied == 0) {
        return std::string(text);
    }
    out.append(text.substr(copied));
    return out;
}

std::string mask(std::string_view key) {
    const std::string_view trimmedKey = text::trimmed(key);
    const std::size_t count = text::characterCount(trimmedKey);
    if (count < 13) {
        std::string out;
        for (std::size_t i = 0; i < std::max<std::size_t>(count, 4); ++i) {
            out += "\u2022";
        }
        return out;
    }
    std::size_t visible = 0;
    if (trimmedKey.starts_with(anthropicPrefix)) {
        visible = anthropicPrefix.size();
    } else if (trimmedKey.starts_with(openRouterPrefix.substr(0, 6))) {
        visible = 6;
    } else if (trimmedKey.starts_with(secretKeyPrefix)) {
        visible = secretKeyPrefix.size();
    } else if (trimmedKey.starts_with(xAIPrefix) || trimmedKey.starts_with(cerebrasPrefix)) {
        visible = 4;
    } else if (trimmedKey.starts_with(mistralPrefix)) {
        visible = mistralPrefix.size();
    } else if (trimmedKey.starts_with(googlePrefix)) {
        visible = googlePrefix.size();
    }
    return std::string(trimmedKey.substr(0, visible)) + std::string(bullets8) +
           std::string(text::suffix(trimmedKey, 4));
}

JSONValue redactSensitiveKeys(const JSONValue &value) {
    if (const auto *array = value.arrayValue()) {
        JSONValue::Array out;
        out.reserve(array->size());
        for (const auto &element : *array) {
            out.push_back(redactSensitiveKeys(element));
        }
        return JSONValue(std::move(out));
    }
    const auto *object = value.objectValue();
    if (object == nullptr) {
        return value;
    }
    JSONValue::Object out;
    for (const auto &[key, member] : *object) {
        switch (member.kind()) {
        case JSONValue::Kind::array:
        case JSONValue::Kind::object:
            out.emplace(key, redactSensitiveKeys(member));
            break;
        case JSONValue::Kind::number:
        case JSONValue::Kind::string:
            out.emplace(key, isSensitiveKey(key) ? JSONValue(bullets3) : member);
            break;
        case JSONValue::Kind::null:
        case JSONValue::Kind::boolean:
            out.emplace(key, member);
            break;
        }
    }
    return JSONValue(std::move(out));
}

} // namespace zorva::core::Redactor
