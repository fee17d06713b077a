#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Transport/HTTPHeaders.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace zorva::core {

// The head of an HTTP response: status, header fields and the URL that answered (after the
// redirects that were followed).
class HTTPURLResponse {
public:
    HTTPURLResponse(std::optional<URL> url, int statusCode, HTTPHeaders headerFields)
        : m_url(std::move(url))
        , m_statusCode(statusCode)
        , m_headerFields(std::move(headerFields)) {}

    [[nodiscard]] const std::optional<URL> &url() const noexcept { return m_url; }
    [[nodiscard]] int statusCode() const noexcept { return m_statusCode; }
    [[nodiscard]] const HTTPHeaders &headerFields() const noexcept { return m_headerFields; }

    // The value of a header field, its name matched without regard to case.
    [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
        return m_headerFields.value(name);
    }

    // The delay the server asks for before a retry, in seconds: "retry-after" as a number or an
    // HTTP date (measured from `now`), else "retry-after-ms"; clamped by saneDelay.
    [[nodiscard]] std::optional<double> retryAfter(Date now = core::now()) const;

    [[nodiscard]] static std::optional<double> saneDelay(double seconds) noexcept;

private:
    std::optional<URL> m_url;
    int m_statusCode;
    HTTPHeaders m_headerFields;
};

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), read with the fixed locale en_US_POSIX.
[[nodiscard]] std::optional<Date> parseHTTPDate(std::string_view text);

} // namespace zorva::core
