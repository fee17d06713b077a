#pragma once

#include "ZorvaCore/Transport/CurlTransfer.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/SameOriginRedirectPolicy.hpp"
#include "ZorvaCore/Transport/URLSessionConfiguration.hpp"

#include <curl/curl.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>
#include <unordered_map>
#include <vector>

namespace zorva::core::detail {

class CurlTransfer;

// A response whose body arrives as the chunks the network delivered. `consumed` reports bytes
// the consumer has taken, from any thread; it does nothing once the session or transfer is gone.
struct HTTPChunkStream {
    HTTPURLResponse response;
    AsyncStream<std::string> chunks;
    std::function<void(std::size_t)> consumed;
};

// One libcurl multi handle (one connection pool, DNS and TLS session cache) driven by one
// thread that waits in curl_multi_poll; other threads hand it work through a command queue and
// wake it with curl_multi_wakeup. Every curl call but the wake-up runs on that thread. Owned by
// shared pointers only: a call holds the session until it returns.
class CurlSession : public std::enable_shared_from_this<CurlSession> {
public:
    explicit CurlSession(URLSessionConfiguration configuration);
    ~CurlSession();
    CurlSession(const CurlSession &) = delete;
    CurlSession &operator=(const CurlSession &) = delete;

    [[nodiscard]] HTTPData send(const URLRequest &request, const std::stop_token &stop);
    [[nodiscard]] HTTPLineStream stream(URLRequest request, const std::stop_token &stop);
    // Returns at the head. The body is held back while more than `highWater` bytes wait
    // unconsumed and flows again below `lowWater`; failures of the transfer are core::URLError.
    [[nodiscard]] HTTPChunkStream chunks(const URLRequest &request, CurlTransfer::Hooks hooks,
                                         std::size_t highWater, std::size_t lowWater,
                                         const std::stop_token &stop);

    // Ends every request in flight as cancelled, refuses new ones the same way and stops the
    // driver thread. Not from the driver thread; later calls do nothing.
    void close();

private:
    struct MultiDeleter {
        void operator()(CURLM *multi) const noexcept { curl_multi_cleanup(multi); }
    };
    struct ShareDeleter {
        void operator()(CURLSH *share) const noexcept { curl_share_cleanup(share); }
    };

    [[nodiscard]] std::shared_ptr<CurlTransfer>
    makeTransfer(URLRequest request, std::optional<StreamContinuation<std::string>> lines);
    void submit(std::shared_ptr<CurlTransfer> transfer);
    void cancel(std::weak_ptr<CurlTransfer> transfer);
    void unpause(std::weak_ptr<CurlTransfer> transfer);
    void wake();

    void run(std::stop_token stop);
    void takeCommands();
    void collectFinished();
    void enforceDeadlines();
    [[nodiscard]] int pollTimeoutMilliseconds() const;
    void finish(std::unordered_map<CURL *, std::shared_ptr<CurlTransfer>>::iterator active,
                std::exception_ptr failure);
    void failActive(CURLMcode code);
    void waitForCommands(const std::stop_token &stop);
    void shutDown();

    const URLSessionConfiguration m_configuration;
    const SameOriginRedirectPolicy m_redirectPolicy{};
    std::unique_ptr<CURLSH, ShareDeleter> m_share;
    std::unique_ptr<CURLM, MultiDeleter> m_multi;

    std::mutex m_commandsMutex;
    std::condition_variable_any m_commandsArrived;
    std::vector<std::shared_ptr<CurlTransfer>> m_incoming;
    std::vector<std::weak_ptr<CurlTransfer>> m_cancelled;
    std::vector<std::weak_ptr<CurlTransfer>> m_unpaused;
    bool m_closed = false;

    // Driver thread only.
    std::unordered_map<CURL *, std::shared_ptr<CurlTransfer>> m_active;

    std::jthread m_driver; // last: it runs on everything above
};

} // namespace zorva::core::detail
