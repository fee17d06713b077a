#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zorva::core {

// A failure of the URL-loading layer, by kind: what the HTTP transport reports below
// ZorvaError. It lives beside the error type so that ZorvaError::wrap can turn it into the
// user-facing error without depending on the transport.
class URLError final : public std::exception {
public:
    enum class Code {
        unknown,
        cancelled,
        badURL,
        unsupportedURL,
        timedOut,
        notConnectedToInternet,
        dataNotAllowed,
        networkConnectionLost,
        cannotFindHost,
        cannotConnectToHost,
        dnsLookupFailed,
        badServerResponse,
        secureConnectionFailed,
        serverCertificateUntrusted,
        serverCertificateHasBadDate,
        serverCertificateNotYetValid,
        serverCertificateHasUnknownRoot,
        clientCertificateRejected,
        appTransportSecurityRequiresSecureConnection,
        httpTooManyRedirects,
        cannotDecodeContentData,
        dataLengthExceedsMaximum,
    };

    URLError(Code code, std::string localizedDescription)
        : m_code(code)
        , m_description(std::move(localizedDescription)) {}

    [[nodiscard]] Code code() const noexcept { return m_code; }
    // A complete sentence for people, without secrets.
    [[nodiscard]] const std::string &localizedDescription() const noexcept { return m_description; }
    [[nodiscard]] const char *what() const noexcept override { return m_description.c_str(); }

private:
    Code m_code;
    std::string m_description;
};

} // namespace zorva::core
