/*
 * Carries a transport failure as an exception with two parts: a code for callers to branch on and
 * a sentence to show. The constructor takes both, and what() returns the same sentence as
 * localizedDescription().
 */
#pragma once

#include <exception>
#include <string>
#include <utility>

namespace zorva::core {

// A failure of the URL-loading layer (the HTTP transport), by kind. ZorvaError::wrap turns it
// into the user-facing error.
class URLError final : public std::exception {
public:
    // The values are implicit, counting from 0 in this order, so inserting one in the middle
    // renumbers those after it.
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
        redirectToNonExistentLocation,
        cannotDecodeContentData,
        dataLengthExceedsMaximum,
    };

    URLError(Code code, std::string localizedDescription)
        : m_code(code)
        , m_description(std::move(localizedDescription)) {}

    [[nodiscard]] Code code() const noexcept { return m_code; }
    // A complete sentence for people, without secrets.
    [[nodiscard]] const std::string &localizedDescription() const noexcept { return m_description; }
    // The pointer reads from m_description, so it is valid only while this exception object lives
    // and is unchanged.
    [[nodiscard]] const char *what() const noexcept override { return m_description.c_str(); }

private:
    Code m_code;
    std::string m_description;
};

} // namespace zorva::core
