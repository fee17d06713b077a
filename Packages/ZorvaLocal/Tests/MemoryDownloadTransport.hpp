/*
 * Stands in for the network in download tests: open() logs the request, looks the address up in a
 * map and returns a response that streams a copied slice of the file. One mutex guards the files,
 * the log and the count of held bodies. Both the body producer and the consumed callback capture
 * `this`, so the transport must outlive its responses. A test sets up serve() and holdAt() first,
 * starts a download, then calls waitUntilHeld().
 */
#pragma once

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadTransport.hpp"

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::local::testing {

// Serves files from memory by address, honouring an open "Range" with 206. A body can be held
// after a number of bytes until its consumer goes away, to stand for a transfer in flight.
class MemoryDownloadTransport final : public DownloadTransport {
public:
    struct Request {
        std::string url;
        std::optional<std::string> range;
    };

    void serve(const std::string &url, std::string contents) {
        const std::lock_guard lock(m_mutex);
        m_files[url] = std::move(contents);
    }
    // Every later body stops after this many bytes of the file and waits to be dropped.
    void holdAt(std::optional<std::int64_t> fileOffset) {
        const std::lock_guard lock(m_mutex);
        m_holdAt = fileOffset;
    }
    [[nodiscard]] std::vector<Request> requests() const {
        const std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // Blocks until a held body has been taken and reported written by its consumer (or `stop`).
    void waitUntilHeld(const std::stop_token &stop = {}) {
        std::unique_lock lock(m_mutex);
        // The count is never lowered, so after the first held body later calls return at once.
        m_changed.wait(lock, stop, [&] { return m_heldAndWritten > 0; });
        core::throwIfCancelled(stop);
    }

    DownloadResponse open(const core::URLRequest &request, const std::stop_token &) override {
        const std::lock_guard lock(m_mutex);
        // Logged before the lookup, so a request answered with 404 also shows up in requests().
        m_requests.push_back({request.url.string(), request.value("Range")});
        const auto found = m_files.find(request.url.string());
        if (found == m_files.end()) {
            return DownloadResponse(
                404, {}, core::AsyncStream<std::string>([](const auto &, std::stop_token) {}));
        }
        const std::string &file = found->second;
        std::int64_t offset = 0;
        if (const auto range = request.value("Range")) {
            // Skips the six characters of "bytes="; parsing stops at the dash, so "bytes=100-"
            // gives 100.
            const std::string_view text = *range;
            (void)std::from_chars(text.data() + 6, text.data() + text.size(), offset);
        }
        const auto size = static_cast<std::int64_t>(file.size());
        offset = std::min(offset, size);
        std::vector<std::pair<std::string, std::string>> headers{
            {"Content-Length", core::numbers::decimal(size - offset)}};
        int status = 200;
        if (offset > 0) {
            status = 206;
            headers.emplace_back("Content-Range", "bytes " + core::numbers::decimal(offset) + "-" +
                                                      core::numbers::decimal(size - 1) + "/" +
                                                      core::numbers::decimal(size));
        }
        // For a 1000-byte file asked from 200 and held at 600, the body is 400 bytes while
        // Content-Length still says 800. A hold point before the offset gives an empty body.
        const std::int64_t end = m_holdAt ? std::clamp(*m_holdAt, offset, size) : size;
        std::string body =
            file.substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(end - offset));
        const bool hold = m_holdAt.has_value() && end < size;
        // What the consumer still has to write before a held body counts as held.
        auto unwritten = std::make_shared<std::int64_t>(end - offset);
        // An empty held body is counted here, because the callback below counts only a fall from
        // above zero.
        if (hold && *unwritten == 0) {
            ++m_heldAndWritten;
        }
        // The remainder is shared because it must outlive open(). `was` makes a body count once,
        // even if more bytes are reported after it reached zero.
        auto consumed = [this, unwritten, hold](std::int64_t bytes) {
            const std::lock_guard written(m_mutex);
            const bool was = *unwritten > 0;
            *unwritten -= bytes;
            if (hold && was && *unwritten <= 0) {
                ++m_heldAndWritten;
                m_changed.notify_all();
            }
        };
        return DownloadResponse(
            status, headers,
            core::AsyncStream<std::string>(
                [this, body = std::move(body), hold](const auto &out, std::stop_token stop) {
                    constexpr std::size_t chunk = 64 * 1024;
                    for (std::size_t at = 0; at < body.size(); at += chunk) {
                        // False means that nobody reads any more, so production ends without
                        // holding.
                        if (!out.yield(body.substr(at, chunk))) {
                            return;
                        }
                    }
                    if (hold) {
                        std::unique_lock holding(m_mutex);
                        // The predicate is never true, so only a stop request ends this wait; the
                        // mutex is released meanwhile. Throwing keeps the cut body from looking
                        // complete.
                        m_changed.wait(holding, stop, [] { return false; });
                        throw core::CancellationError();
                    }
                }),
            consumed);
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable_any m_changed;
    std::map<std::string, std::string> m_files;
    std::vector<Request> m_requests;
    std::optional<std::int64_t> m_holdAt;
    int m_heldAndWritten = 0;
};

} // namespace zorva::local::testing
