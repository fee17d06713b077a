#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstddef>
#include <string>
#include <string_view>

// What the engine shows or records about a tool call: secret-looking fields and name=value
// secrets masked, long strings cut, and the one-line summary of a call.
namespace zorva::agents::AuditRedactor {

inline constexpr std::string_view mask = "\u2022\u2022\u2022";

// The core redactor's masks, then name=value secrets in text.
[[nodiscard]] std::string redact(std::string_view text);
// Same shape: sensitive members masked whole, strings masked and cut to `maxStringLength`
// characters with a note of their full length. Any depth: the walk does not recurse.
[[nodiscard]] core::JSONValue redact(const core::JSONValue &value, std::size_t maxStringLength);
// Whether a field's value must be masked, judged by the words of its name.
[[nodiscard]] bool isSensitive(std::string_view fieldName);
// "Run tool with a: 1, b: x", on one line.
[[nodiscard]] std::string summary(std::string_view toolName, const core::JSONValue &arguments);

} // namespace zorva::agents::AuditRedactor
