#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::persistence {

// A value that JSON cannot hold (a non-finite number); writing fails and nothing is stored.
class JSONEncodingError final : public std::exception {
public:
    explicit JSONEncodingError(std::string codingPath);
    [[nodiscard]] const std::string &codingPath() const noexcept { return m_codingPath; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_codingPath;
    std::string m_what;
};

namespace detail {
// Looks a coded value over before it is written as JSON text: the first non-finite number
// throws JSONEncodingError with its dotted path ("runs.0.cost"); true when some text or key is
// not UTF-8, so the value is written through `repairedText` (the JSON writer would turn the
// whole document into "null").
[[nodiscard]] bool needsTextRepair(const core::JSONValue &value);
// The value with every ill-formed UTF-8 sequence of its texts and keys replaced by U+FFFD.
[[nodiscard]] core::JSONValue repairedText(const core::JSONValue &value);
// The stored text of a coded value: compact, keys sorted, "/" escaped as "\/", ill-formed
// UTF-8 replaced; a non-finite number throws JSONEncodingError.
[[nodiscard]] std::string storedJSONText(const core::JSONValue &value);
// Parses stored text; text that is not JSON throws core::DecodingError (dataCorrupted).
[[nodiscard]] core::JSONValue parseStoredJSON(std::string_view text,
                                              std::string_view codingPath = {});
} // namespace detail

// The JSON text of values the store writes into columns by hand (settings, the message row's
// nested values, routing state): dates as seconds since 2001-01-01, bytes as Base64. Failures
// are the coder's own (JSONEncodingError, core::DecodingError).
class DBJSON final {
public:
    DBJSON() = delete;

    static constexpr core::CodingOptions codingOptions{
        core::DateEncoding::secondsSinceReferenceDate};

    template <class T>
    [[nodiscard]] static std::string encode(const T &value) {
        return detail::storedJSONText(core::encode(value, codingOptions));
    }

    template <class T>
    [[nodiscard]] static T decode(std::string_view text) {
        const core::JSONValue json = detail::parseStoredJSON(text);
        return core::decode<T>(json, codingOptions);
    }

    // Absent when the text does not decode as a T (written under another type or by another
    // form of it); for stored values that are skipped rather than failing a whole read.
    template <class T>
    [[nodiscard]] static std::optional<T> decodeIfReadable(std::string_view text) {
        try {
            return decode<T>(text);
        } catch (const core::DecodingError &) {
            return std::nullopt;
        }
    }
};

} // namespace zorva::persistence
