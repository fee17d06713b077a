#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Typed reads of a member of a vendor document, where a member of the wrong type counts as
// absent, and the tag that keeps identifiers made up for one answer apart from another's.
namespace zorva::providers::members {

// The text under `key` of an object (absent for no object, no member or another type).
[[nodiscard]] inline const std::string *text(const core::JSONValue *value, std::string_view key) {
    const core::JSONValue *member = value != nullptr ? (*value)[key] : nullptr;
    return member != nullptr ? member->stringValue() : nullptr;
}
[[nodiscard]] inline const std::string *text(const core::JSONValue &value, std::string_view key) {
    return text(&value, key);
}
[[nodiscard]] inline std::optional<std::string> optionalText(const core::JSONValue *value,
                                                             std::string_view key) {
    const std::string *found = text(value, key);
    return found != nullptr ? std::optional(*found) : std::nullopt;
}
// JSONValue::intValue of the member under `key`.
[[nodiscard]] inline std::optional<std::int64_t> integer(const core::JSONValue *value,
                                                         std::string_view key) {
    const core::JSONValue *member = value != nullptr ? (*value)[key] : nullptr;
    return member != nullptr ? member->intValue() : std::nullopt;
}
[[nodiscard]] inline std::optional<std::int64_t> integer(const core::JSONValue &value,
                                                         std::string_view key) {
    return integer(&value, key);
}

// Twelve random lower-case hexadecimal digits, one draw per answer.
[[nodiscard]] std::string answerTag();

} // namespace zorva::providers::members
