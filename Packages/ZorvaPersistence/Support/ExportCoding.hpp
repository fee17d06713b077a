#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <exception>
#include <string>

namespace zorva::persistence {

// A value the export JSON writer refuses: a number that is not finite.
class ExportEncodingError final : public std::exception {
public:
    explicit ExportEncodingError(std::string codingPath);

    // Dotted path of the refused value ("runs.0.cost"); empty at the top.
    [[nodiscard]] const std::string &codingPath() const noexcept { return m_codingPath; }
    [[nodiscard]] const char *what() const noexcept override { return m_what.c_str(); }

private:
    std::string m_codingPath;
    std::string m_what;
};

// The JSON writer of every export file: pretty printed, keys sorted, "/" not escaped, dates
// as ISO 8601 text in UTC with whole seconds, bytes as Base64.
class ExportEncoder {
public:
    [[nodiscard]] const core::CodingOptions &options() const noexcept { return m_options; }

    // UTF-8 JSON text of the value's coded form; throws ExportEncodingError for a non-finite
    // number.
    template <class T>
    [[nodiscard]] std::string encode(const T &value) const {
        return write(core::encode(value, m_options));
    }

    [[nodiscard]] std::string write(const core::JSONValue &document) const;

private:
    core::CodingOptions m_options{.dates = core::DateEncoding::iso8601};
};

namespace ExportCoding {

// A new writer on each call.
[[nodiscard]] inline ExportEncoder encoder() {
    return ExportEncoder{};
}

} // namespace ExportCoding
} // namespace zorva::persistence
