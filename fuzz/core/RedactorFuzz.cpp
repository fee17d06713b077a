// Texts on their way to the screen, a log or an export, with a vendor key standing alone in
// them: redaction and the fragment mask leave fewer copies of the key than they were given, the
// display mask none, and sensitive headers keep no value.
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Errors/Redactor.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace Redactor = zorva::core::Redactor;

namespace {

constexpr std::string_view alphanumerics =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::string_view keyCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
constexpr std::string_view wordCharacters =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_";

struct KeyShape {
    std::string_view prefix;
    std::string_view characters;
};

// The vendors' published key shapes.
constexpr std::array<KeyShape, 10> shapes{{
    {"sk-ant-", keyCharacters},
    {"sk-or-v1-", alphanumerics},
    {"sk-proj-", keyCharacters},
    {"sk-", keyCharacters},
    {"hf_", alphanumerics},
    {"gsk_", alphanumerics},
    {"xai-", alphanumerics},
    {"csk-", alphanumerics},
    {"mstrl_", wordCharacters},
    {"AIza", keyCharacters},
}};

std::size_t occurrences(std::string_view text, std::string_view part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const auto &shape = shapes[input.ConsumeIntegralInRange<std::size_t>(0, shapes.size() - 1)];
    std::string key(shape.prefix);
    for (auto length = input.ConsumeIntegralInRange(20, 64); length > 0; --length) {
        key += shape.characters[input.ConsumeIntegralInRange<std::size_t>(
            0, shape.characters.size() - 1)];
    }
    const std::string before = input.ConsumeRandomLengthString(256);
    const std::string after = input.ConsumeRemainingBytesAsString();
    const std::string text = before + " " + key + " " + after;
    const std::size_t given = occurrences(text, key);

    if (occurrences(Redactor::redact(text), key) >= given ||
        occurrences(Redactor::maskKeyFragments(text), key) >= given ||
        Redactor::mask(key).find(key) != std::string::npos) {
        __builtin_trap();
    }
    (void)Redactor::redact(after);
    (void)Redactor::maskKeyFragments(after);
    (void)Redactor::mask(after);

    std::map<std::string, std::string> headers{{"Authorization", after}, {before, after}};
    if (Redactor::redact(headers).at("Authorization") != "\u2022\u2022\u2022") {
        __builtin_trap();
    }
    if (const auto document = zorva::core::JSONValue::parse(after)) {
        (void)Redactor::redactSensitiveKeys(*document);
    }
    return 0;
}
