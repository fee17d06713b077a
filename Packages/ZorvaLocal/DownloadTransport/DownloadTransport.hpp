#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Transport/URLRequest.hpp"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

namespace zorva::local {

// The head of one download response, with its body still arriving as a stream of chunks.
struct DownloadResponse {
    using Headers = std::map<std::string, std::string>;

    // `headers` in the order they arrived; names are lower-cased, the first of two that then
    // collide is kept.
    DownloadResponse(int status, const std::vector<std::pair<std::string, std::string>> &headers,
                     core::AsyncStream<std::string> body,
                     std::function<void(std::int64_t)> consumed = {});

    // Any status; 2xx is not required.
    int status;
    Headers headers;
    // Ends at the end of the body, or fails with the transfer's error.
    core::AsyncStream<std::string> body;
    // How many more bytes of the body the consumer has taken and written; callable from any
    // thread, empty when the transport keeps no flow control.
    std::function<void(std::int64_t)> consumed;

    [[nodiscard]] const std::string *header(const std::string &lowerCaseName) const {
        const auto found = headers.find(lowerCaseName);
        return found == headers.end() ? nullptr : &found->second;
    }
};

// The peer answered with something that is not HTTP. Retrying the same server does not help.
struct NotHTTPResponse final : std::exception {
    static constexpr const char *sentence = "The server did not answer over HTTP.";
    [[nodiscard]] const char *what() const noexcept override { return sentence; }
};

// Opens one HTTP request of a download and hands back the response as soon as its head is
// there. Every status arrives as data; only transport failures are thrown. `stop` ends the wait
// for the head; after that, dropping or cancelling the body ends the transfer.
class DownloadTransport {
public:
    virtual ~DownloadTransport() = default;
    [[nodiscard]] virtual DownloadResponse open(const core::URLRequest &request,
                                                const std::stop_token &stop) = 0;

protected:
    DownloadTransport() = default;
    DownloadTransport(const DownloadTransport &) = default;
    DownloadTransport &operator=(const DownloadTransport &) = default;
};

} // namespace zorva::local
