/*
 * Builds the response head, lower-casing header names so that header() can find them.
 */
#include "ZorvaLocal/DownloadTransport/DownloadTransport.hpp"

#include "ZorvaCore/Support/Text.hpp"

namespace zorva::local {

DownloadResponse::DownloadResponse(int status,
                                   const std::vector<std::pair<std::string, std::string>> &headers,
                                   core::AsyncStream<std::string> body,
                                   std::function<void(std::int64_t)> consumed)
    : status(status)
    , body(std::move(body))
    , consumed(std::move(consumed)) {
    for (const auto &[name, value] : headers) {
        // emplace leaves an existing key alone: after "ETag: a", a later "etag: b" is dropped.
        // `this->` reaches the member behind the parameter of the same name.
        this->headers.emplace(core::text::lowercased(name), value);
    }
}

} // namespace zorva::local
