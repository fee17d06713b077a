#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace zorva::core {
class JSONValue;
} // namespace zorva::core

// Keeps API keys, bearer tokens and other credentials out of what the system shows, stores or
// exports. Safe to call from any thread; the rules are compiled once, on first use.
namespace zorva::core::Redactor {

// Header names whose value is replaced as a whole, in lower case.
inline constexpr std::array<std::string_view, 7> sensitiveHeaders{
    "authorization", "x-api-key",  "api-key",        "proxy-authorization",
    "cookie",        "set-cookie", "x-goog-api-key",
};

// The text with every run of a key the program holds (heldKeys) and every credential the rules
// recognise masked with "•••"; a text without one comes back byte for byte.
[[nodiscard]] std::string redact(std::string_view text);

// Every run that begins with a known vendor key prefix (no key character right before it) and
// goes on in that vendor's key characters, "*", ".", "\u2026" or "\u2022" (a final "." left out),
// at least 8 characters after the prefix: the prefix, "•••" and the run's last four characters.
// For vendors' messages, which quote a key cut off or starred out anywhere in their text.
[[nodiscard]] std::string maskKeyFragments(std::string_view text);

// Sensitive headers (any case) get "•••" as their value, every other value is redacted.
[[nodiscard]] std::map<std::string, std::string>
redact(const std::map<std::string, std::string> &headers);

// The display form of a stored key: a known vendor prefix, eight bullets and the last four
// characters; short keys are bullets only.
[[nodiscard]] std::string mask(std::string_view key);

// The value with every number or text under a key that names a secret replaced by "•••"; arrays
// and objects are walked, never replaced. Keys ending in "tokens" are counts, not secrets.
[[nodiscard]] JSONValue redactSensitiveKeys(const JSONValue &value);

} // namespace zorva::core::Redactor
