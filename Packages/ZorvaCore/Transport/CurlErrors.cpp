/*
 * Turns libcurl result codes into URLError values. An easy-handle code is first reduced to a
 * URLError code, with errno deciding one case, and that code then selects a fixed sentence;
 * libcurl's own wording is used only where no specific code fits. Multi-handle codes skip the
 * mapping and become unknown.
 */
#include "ZorvaCore/Transport/CurlErrors.hpp"

#include <cerrno>
#include <string>

namespace zorva::core::detail {
namespace {

using Code = URLError::Code;

// Many libcurl codes share one result, so the original code cannot be recovered from it. Codes not
// listed, such as CURLE_FAILED_INIT, end as unknown.
Code codeFor(CURLcode code, long osError) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
        return Code::timedOut;
    // CurlSession also passes this code in by hand to build its own cancellation failure, so the
    // mapping matters beyond libcurl callbacks.
    case CURLE_ABORTED_BY_CALLBACK:
        return Code::cancelled;
    case CURLE_UNSUPPORTED_PROTOCOL:
        return Code::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return Code::badURL;
    case CURLE_COULDNT_RESOLVE_HOST:
        return Code::cannotFindHost;
    case CURLE_COULDNT_RESOLVE_PROXY:
        return Code::dnsLookupFailed;
    case CURLE_COULDNT_CONNECT:
        // Only errno tells a missing network from a host that refuses. With an errno of 0 the host
        // is blamed.
        return osError == ENETUNREACH || osError == ENETDOWN ? Code::notConnectedToInternet
                                                             : Code::cannotConnectToHost;
    // These codes end alike for the caller: the exchange broke off or gave no usable reply,
    // whether in sending, receiving or the HTTP/2 or HTTP/3 layer.
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return Code::networkConnectionLost;
    case CURLE_WEIRD_SERVER_REPLY:
        return Code::badServerResponse;
    case CURLE_BAD_CONTENT_ENCODING:
        return Code::cannotDecodeContentData;
    case CURLE_TOO_MANY_REDIRECTS:
        return Code::httpTooManyRedirects;
    case CURLE_FILESIZE_EXCEEDED:
        return Code::dataLengthExceedsMaximum;
    case CURLE_PEER_FAILED_VERIFICATION:
        return Code::serverCertificateUntrusted;
    case CURLE_SSL_CERTPROBLEM:
        return Code::clientCertificateRejected;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_USE_SSL_FAILED:
        return Code::secureConnectionFailed;
    default:
        return Code::unknown;
    }
}

// Has a sentence for each code codeFor can return except unknown, which takes the default branch.
// A new code in codeFor needs a case here, or people see libcurl's wording instead.
std::string descriptionFor(Code code, CURLcode curlCode) {
    switch (code) {
    case Code::cancelled:
        return "The request was cancelled.";
    case Code::badURL:
        return "The URL is not valid.";
    case Code::unsupportedURL:
        return "The URL's scheme is not supported.";
    case Code::timedOut:
        return "The request timed out.";
    case Code::notConnectedToInternet:
        return "The Internet connection appears to be offline.";
    case Code::networkConnectionLost:
        return "The network connection was lost.";
    case Code::cannotFindHost:
        return "A server with the specified hostname could not be found.";
    case Code::dnsLookupFailed:
        return "The proxy's hostname could not be found.";
    case Code::cannotConnectToHost:
        return "Could not connect to the server.";
    case Code::badServerResponse:
        return "The server sent a response that could not be read.";
    case Code::cannotDecodeContentData:
        return "The response's content encoding could not be decoded.";
    case Code::httpTooManyRedirects:
        return "There were too many redirects.";
    case Code::dataLengthExceedsMaximum:
        return "The response is too large.";
    case Code::serverCertificateUntrusted:
        return "The certificate for this server is invalid.";
    case Code::clientCertificateRejected:
        return "The client certificate could not be used.";
    case Code::secureConnectionFailed:
        return "A TLS error occurred and a secure connection to the server cannot be made.";
    // curl_easy_strerror gives a fixed text per code, so no URL or header can get into the
    // message.
    default:
        return std::string("The request failed (") + curl_easy_strerror(curlCode) + ").";
    }
}

} // namespace

URLError urlError(CURLcode code, long osError) {
    const Code kind = codeFor(code, osError);
    return URLError(kind, descriptionFor(kind, code));
}

// A multi-handle failure concerns the shared machinery and not one request, so no specific code
// would fit.
URLError urlError(CURLMcode code) {
    return URLError(Code::unknown,
                    std::string("The request failed (") + curl_multi_strerror(code) + ").");
}

} // namespace zorva::core::detail
