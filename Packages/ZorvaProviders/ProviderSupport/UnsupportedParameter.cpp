/*
 * Finds which of the given body keys a rejection complains about, so the caller can drop or repair
 * it. The status and the wording of the code or message must first point to an unsupported
 * parameter. Then the body's param field is compared with the candidates, and if that names none,
 * the message is searched. Texts are compared in lower case, and the result is the candidate's key
 * even when an alias matched.
 */
#include "ZorvaProviders/ProviderSupport/UnsupportedParameter.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <array>
#include <string_view>

namespace zorva::providers::UnsupportedParameter {
namespace {

constexpr std::array<std::string_view, 3> codeWords{"unsupported_parameter", "unsupported_value",
                                                    "unknown_parameter"};

constexpr std::array<std::string_view, 16> messagePhrases{
    "unsupported parameter",
    "unsupported value",
    "not supported",
    "does not support",
    "unknown parameter",
    "unrecognized",
    "extra inputs are not permitted",
    "extra fields not permitted",
    "unexpected keyword",
    "is not allowed",
    "unknown name",
    "invalid value at",
    "only supported",
    "not permitted",
    "is unsupported",
    "is not enabled",
};

bool containsAny(std::string_view text, auto &&needles) {
    return std::any_of(std::begin(needles), std::end(needles),
                       [&](std::string_view needle) { return text.find(needle) != text.npos; });
}

// Knows lower case only, so the text must be lowercased first. A dot or a quote is a boundary:
// "reasoning" is found in "reasoning.effort".
bool isWordCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// The name occurs in the text neither preceded nor followed by [a-z0-9_].
bool mentionsWord(std::string_view text, std::string_view name) {
    // A failed match does not end the search. For "top_p" in "top_px top_p", the match at 0 fails
    // because "x" follows, and the one at 7 succeeds.
    for (auto at = text.find(name); at != text.npos; at = text.find(name, at + 1)) {
        const bool startOK = at == 0 || !isWordCharacter(text[at - 1]);
        const auto end = at + name.size();
        const bool endOK = end == text.size() || !isWordCharacter(text[end]);
        if (startOK && endOK) {
            return true;
        }
    }
    return false;
}

} // namespace

std::optional<std::string> detect(const ProviderHTTP::Failure &failure,
                                  const std::vector<Candidate> &candidates) {
    if (failure.status != 400 && failure.status != 422) {
        return std::nullopt;
    }
    const auto code = core::text::lowercased(failure.body.code.value_or(""));
    const auto message = core::text::lowercased(failure.body.message.value_or(""));
    // Either sign is enough: a known code word, or a known phrase in the message.
    if (!containsAny(code, codeWords) && !containsAny(message, messagePhrases)) {
        return std::nullopt;
    }

    if (failure.body.param) {
        const auto param = core::text::lowercased(*failure.body.param);
        for (const auto &candidate : candidates) {
            std::vector<std::string_view> names{candidate.key};
            names.insert(names.end(), candidate.aliases.begin(), candidate.aliases.end());
            for (const auto name : names) {
                const auto lowered = core::text::lowercased(name);
                // The added dot accepts "reasoning.effort" for "reasoning" but refuses
                // "reasoning_mode".
                if (param == lowered || param.starts_with(lowered + ".")) {
                    return candidate.key;
                }
            }
        }
    }

    struct Pair {
        std::string name;
        std::size_t length;
        // Points into `candidates`, which outlives the pairs and is not changed here.
        const std::string *key;
    };
    std::vector<Pair> pairs;
    for (const auto &candidate : candidates) {
        auto add = [&](std::string_view name) {
            auto lowered = core::text::lowercased(name);
            const auto length = core::text::characterCount(lowered);
            pairs.push_back({std::move(lowered), length, &candidate.key});
        };
        add(candidate.key);
        for (const auto &alias : candidate.aliases) {
            add(alias);
        }
    }
    // Longer names go first so the more specific one wins. With keys "format" and "text.format", a
    // message about "text.format" mentions both as whole words, and the longer must be tried
    // first. The stable sort keeps the candidates' order among names of equal length.
    std::stable_sort(pairs.begin(), pairs.end(),
                     [](const Pair &a, const Pair &b) { return a.length > b.length; });
    for (const auto &pair : pairs) {
        if (mentionsWord(message, pair.name)) {
            return *pair.key;
        }
    }
    return std::nullopt;
}

} // namespace zorva::providers::UnsupportedParameter
