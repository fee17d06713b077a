#pragma once

#include "ZorvaCore/Errors/URLError.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Transport/FlowWindow.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/LineSplitter.hpp"
#include "ZorvaCore/Transport/SameOriginRedirectPolicy.hpp"
#include "ZorvaCore/Transport/URLSessionConfiguration.hpp"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::core::detail {

// One request in flight, redirects included. Its easy handle is made, driven and released on the
// session's driver thread only; the caller waits for the head or the body through the
// thread-safe part (`waitForHead`, `waitForBody`).
class CurlTransfer {
public:
    struct Settings {
        const URLSessionConfiguration *configuration;
        const SameOriginRedirectPolicy *redirectPolicy;
        CURLSH *share;
    };

    // What a caller may decide for its own request instead of the session.
    struct Hooks {
        // Decides each redirect in place of the session's policy: the request to follow, or
        // absent to deliver the redirect response itself.
        std::function<std::optional<URLRequest>(const HTTPURLResponse &response,
                                                URLRequest proposed)>
            redirect;
        // Asked with the address of every connection before it is made; false refuses it.
        std::function<bool(const struct sockaddr *address, unsigned length)> allowAddress;
        // The body as the server sent it: no Accept-Encoding from curl and no decoding.
        bool identityEncoding = false;
        // "host:port:address" entries that take the place of name resolution.
        std::vector<std::string> resolve;
    };

    // With a continuation the body is delivered as lines into it, else collected whole.
    CurlTransfer(URLRequest request, Settings settings,
                 std::optional<StreamContinuation<std::string>> lines);
    // The body is delivered into `chunks` as it arrives, held back while `window` is suspended;
    // failures of the transfer itself reach the caller as core::URLError.
    CurlTransfer(URLRequest request, Settings settings, StreamContinuation<std::string> chunks,
                 Hooks hooks, FlowWindow window);
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer &) = delete;
    CurlTransfer &operator=(const CurlTransfer &) = delete;

    // Throws ZorvaError::invalidRequest for a method or header field that cannot be sent as is
    // (a line break in a value would start a header of its own).
    static void checkSendable(const URLRequest &request);

    // ---- driver thread ----

    // Makes and configures the easy handle for the current request; null after a failure, which
    // has then been delivered.
    [[nodiscard]] CURL *start(std::chrono::steady_clock::time_point now);
    // After the multi handle reported the transfer done: true when a redirect is to be
    // followed with the same (reconfigured) handle.
    [[nodiscard]] bool complete(CURLcode result);
    // Ends the transfer with a failure (time-out, cancellation), unless it already ended.
    void fail(std::exception_ptr failure);
    [[nodiscard]] std::chrono::steady_clock::time_point deadline() const;
    // A failure as this transfer reports it: the URLError itself in a guarded session, else
    // wrapped as a ZorvaError.
    [[nodiscard]] std::exception_ptr failureOf(const URLError &error) const;
    // Frees the easy handle (after it left the multi handle).
    void release() noexcept;
    // Lets a body held back for flow control flow again.
    void unpause();

    // ---- caller's thread ----

    // The head of the final response; rethrows the failure that came before it.
    [[nodiscard]] HTTPURLResponse waitForHead(const std::stop_token &stop);
    [[nodiscard]] HTTPData waitForBody(const std::stop_token &stop);
    // The consumer took `bytes` of a chunked body; true when the transfer is to be unpaused.
    [[nodiscard]] bool consumed(std::size_t bytes);

private:
    static std::size_t onHeader(char *data, std::size_t size, std::size_t count, void *self);
    static std::size_t onBody(char *data, std::size_t size, std::size_t count, void *self);
    static int onProgress(void *self, curl_off_t downloadTotal, curl_off_t downloaded,
                          curl_off_t uploadTotal, curl_off_t uploaded);
    static curl_socket_t onOpenSocket(void *self, curlsocktype purpose, curl_sockaddr *address);

    CURLcode configure();
    CURLcode configureGuard(CURL *easy);
    void headerLine(std::string_view line);
    void endOfHead();
    bool body(std::string_view bytes);
    std::size_t chunk(std::string_view bytes);
    [[nodiscard]] std::exception_ptr transferFailure(CURLcode result, long osError) const;
    void publishHead(HTTPURLResponse head);
    void succeed();

    // Where the transfer began; the request itself is kept once, in m_request.
    URL m_originalURL;
    URLRequest m_request;
    Settings m_settings;
    std::optional<StreamContinuation<std::string>> m_lines;
    bool m_chunked = false;
    Hooks m_hooks;

    // Driver thread only.
    std::unique_ptr<CURL, void (*)(CURL *)> m_easy{nullptr, curl_easy_cleanup};
    std::unique_ptr<curl_slist, void (*)(curl_slist *)> m_headerList{nullptr, curl_slist_free_all};
    std::unique_ptr<curl_slist, void (*)(curl_slist *)> m_resolveList{nullptr, curl_slist_free_all};
    std::chrono::steady_clock::time_point m_started;
    std::chrono::steady_clock::time_point m_lastActivity;
    curl_off_t m_uploaded = 0;
    int m_hopStatus = 0;
    std::vector<HTTPHeaders::Field> m_hopFields;
    bool m_hopHeadDone = false;
    std::optional<URLRequest> m_redirect;
    int m_redirects = 0;
    LineSplitter m_splitter;
    std::string m_body;
    bool m_truncated = false;

    // Shared with the caller; written on the driver thread under the lock.
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::optional<HTTPURLResponse> m_head;
    std::exception_ptr m_failure;
    bool m_finished = false;
    // Flow control of a chunked body; `m_paused` while curl holds the body back for it.
    FlowWindow m_window{0, 0};
    bool m_paused = false;
};

} // namespace zorva::core::detail
