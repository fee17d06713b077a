/*
 * Runs HTTP transfers on one driver thread that owns the libcurl multi handle. Callers on other
 * threads build a transfer, queue it under m_commandsMutex, wake the driver and wait on the
 * transfer for its head or body; cancelling and unpausing take the same route through queues of
 * their own. The driver empties the queues, lets libcurl work, settles finished and overdue
 * transfers, then sleeps until there is activity, a wake-up or a deadline. m_active belongs to the
 * driver alone and needs no lock. Closing stops the thread, which fails whatever is left.
 */
#include "ZorvaCore/Transport/CurlSession.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Transport/CurlErrors.hpp"
#include "ZorvaCore/Transport/CurlTransfer.hpp"

#include <algorithm>
#include <chrono>
#include <new>

namespace zorva::core::detail {
namespace {

// curl_global_init acts on the whole process, so every session shares this flag.
std::once_flag curlInitialised;

// Goes through urlError so that a cancelled transfer fails with the same wrapped type as a network
// failure.
std::exception_ptr cancelledFailure() {
    return std::make_exception_ptr(ZorvaError::wrap(urlError(CURLE_ABORTED_BY_CALLBACK, 0)));
}

} // namespace

CurlSession::CurlSession(URLSessionConfiguration configuration)
    : m_configuration(std::move(configuration)) {
    std::call_once(curlInitialised, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    m_multi.reset(curl_multi_init());
    m_share.reset(curl_share_init());
    if (!m_multi || !m_share) {
        throw std::bad_alloc();
    }
    // All easy handles live on the driver thread, so the share needs no lock functions.
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    if (m_configuration.cookies == URLSessionConfiguration::Cookies::inMemory) {
        // Sharing cookies switches the cookie engine on for every handle, so only on request.
        curl_share_setopt(m_share.get(), CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    }
    if (m_configuration.httpMaximumConnectionsPerHost) {
        curl_multi_setopt(m_multi.get(), CURLMOPT_MAX_HOST_CONNECTIONS,
                          *m_configuration.httpMaximumConnectionsPerHost);
    }
    // Started last, because run() uses the multi handle and the configuration at once.
    m_driver = std::jthread([this](std::stop_token stop) { run(std::move(stop)); });
}

CurlSession::~CurlSession() {
    close();
}

void CurlSession::close() {
    {
        std::lock_guard lock(m_commandsMutex);
        if (m_closed) {
            return;
        }
        // Set before the stop request, so no command can be queued once the driver may have
        // emptied the queues for the last time.
        m_closed = true;
    }
    // The stop comes before the wake-up; the other way round, the driver could wake, see no stop
    // and go back to sleep in the poll.
    m_driver.request_stop();
    wake();
    if (m_driver.joinable()) {
        m_driver.join();
    }
}

std::shared_ptr<CurlTransfer>
CurlSession::makeTransfer(URLRequest request,
                          std::optional<StreamContinuation<std::string>> lines) {
    CurlTransfer::checkSendable(request);
    // The settings point into this session, so it has to outlive the transfer's use of them.
    return std::make_shared<CurlTransfer>(
        std::move(request),
        CurlTransfer::Settings{&m_configuration, &m_redirectPolicy, m_share.get()},
        std::move(lines));
}

HTTPData CurlSession::send(const URLRequest &request, const std::stop_token &stop) {
    // Holds the session, and so its driver thread, for as long as the caller waits. The session
    // must be owned by a shared_ptr, or this throws.
    const auto keepAlive = shared_from_this();
    auto transfer = makeTransfer(request, std::nullopt);
    submit(transfer);
    try {
        return transfer->waitForBody(stop);
    } catch (...) {
        // The wait can throw because the caller stopped or because the transfer failed. In the
        // second case the transfer may already be gone from m_active, and takeCommands then
        // ignores the request.
        cancel(transfer);
        throw;
    }
}

HTTPLineStream CurlSession::stream(URLRequest request, const std::stop_token &stop) {
    const auto keepAlive = shared_from_this();
    auto [lines, continuation] = AsyncStream<std::string>::makeStream(StreamBuffering::unbounded);
    auto transfer = makeTransfer(std::move(request), continuation);
    // Registered before the transfer is submitted, so an early end of the stream is not missed.
    // The weak pointers matter: the transfer is given the continuation, and a handler owning the
    // transfer would close a cycle that keeps both alive.
    continuation.onTermination(
        [session = weak_from_this(), weak = std::weak_ptr<CurlTransfer>(transfer)] {
            if (const auto owner = session.lock()) {
                owner->cancel(weak);
            }
        });
    submit(transfer);
    try {
        HTTPURLResponse head = transfer->waitForHead(stop);
        return HTTPLineStream{std::move(head), std::move(lines)};
    } catch (...) {
        cancel(transfer);
        throw;
    }
}

HTTPChunkStream CurlSession::chunks(const URLRequest &request, CurlTransfer::Hooks hooks,
                                    std::size_t highWater, std::size_t lowWater,
                                    const std::stop_token &stop) {
    const auto keepAlive = shared_from_this();
    CurlTransfer::checkSendable(request);
    // The stream's own buffer sets no limit, so holding back a fast server is left to the
    // FlowWindow given to the transfer.
    auto [chunks, continuation] = AsyncStream<std::string>::makeStream(StreamBuffering::unbounded);
    auto transfer = std::make_shared<CurlTransfer>(
        request, CurlTransfer::Settings{&m_configuration, &m_redirectPolicy, m_share.get()},
        continuation, std::move(hooks), FlowWindow(highWater, lowWater));
    const std::weak_ptr<CurlSession> session = weak_from_this();
    const std::weak_ptr<CurlTransfer> weak = transfer;
    continuation.onTermination([session, weak] {
        if (const auto owner = session.lock()) {
            owner->cancel(weak);
        }
    });
    submit(transfer);
    try {
        HTTPURLResponse head = transfer->waitForHead(stop);
        // Called by the reader after it has used some bytes. It runs on the reader's thread, so it
        // only queues the unpause; the easy handle must not be touched while the driver may be
        // using it. If session or transfer has gone, it does nothing.
        auto consumed = [session, weak](std::size_t bytes) {
            const auto owner = session.lock();
            const auto current = weak.lock();
            if (owner && current && current->consumed(bytes)) {
                owner->unpause(weak);
            }
        };
        return HTTPChunkStream{std::move(head), std::move(chunks), std::move(consumed)};
    } catch (...) {
        cancel(transfer);
        throw;
    }
}

void CurlSession::unpause(std::weak_ptr<CurlTransfer> transfer) {
    {
        std::lock_guard lock(m_commandsMutex);
        if (m_closed) {
            return;
        }
        m_unpaused.push_back(std::move(transfer));
    }
    wake();
}

void CurlSession::submit(std::shared_ptr<CurlTransfer> transfer) {
    {
        std::lock_guard lock(m_commandsMutex);
        if (!m_closed) {
            m_incoming.push_back(std::move(transfer));
            // A pointer that is still set after the block means the session was closed and refused
            // the transfer.
            transfer.reset();
        }
    }
    if (transfer) {
        // Never started, so nothing of it runs on the driver thread.
        transfer->fail(cancelledFailure());
        return;
    }
    wake();
}

void CurlSession::cancel(std::weak_ptr<CurlTransfer> transfer) {
    {
        std::lock_guard lock(m_commandsMutex);
        if (m_closed) {
            return; // closing ended every transfer already
        }
        // Queued as a weak pointer, so a pending cancel does not keep a finished transfer alive.
        m_cancelled.push_back(std::move(transfer));
    }
    wake();
}

void CurlSession::wake() {
    // A failed wake-up costs at most one poll time-out.
    (void)curl_multi_wakeup(m_multi.get());
    // The driver sleeps in one of two places, the poll or waitForCommands, and the caller cannot
    // tell which, so both are signalled.
    m_commandsArrived.notify_one();
}

// ---- driver thread ----

void CurlSession::run(std::stop_token stop) {
    // A wake-up that arrives after takeCommands is not lost: curl_multi_wakeup makes the next poll
    // return at once, and the new command is taken on the following round.
    while (!stop.stop_requested()) {
        takeCommands();
        int running = 0;
        if (const CURLMcode performed = curl_multi_perform(m_multi.get(), &running);
            performed != CURLM_OK) {
            failActive(performed);
        }
        collectFinished();
        enforceDeadlines();
        if (const CURLMcode polled =
                curl_multi_poll(m_multi.get(), nullptr, 0, pollTimeoutMilliseconds(), nullptr);
            polled != CURLM_OK) {
            // A multi handle that cannot wait would make this loop spin: end what it drives and
            // sleep until there is new work, which then meets the same error or works again.
            failActive(polled);
            waitForCommands(stop);
        }
    }
    shutDown();
}

void CurlSession::failActive(CURLMcode code) {
    while (!m_active.empty()) {
        // finish() erases the entry, so the loop starts from begin() each time.
        finish(m_active.begin(), std::make_exception_ptr(ZorvaError::wrap(urlError(code))));
    }
}

void CurlSession::waitForCommands(const std::stop_token &stop) {
    std::unique_lock lock(m_commandsMutex);
    // Waiting without a time-out is fine here, because failActive has just emptied m_active and no
    // deadline is running. A stop request also ends the wait.
    m_commandsArrived.wait(lock, stop, [&] {
        return !m_incoming.empty() || !m_cancelled.empty() || !m_unpaused.empty();
    });
}

void CurlSession::takeCommands() {
    std::vector<std::shared_ptr<CurlTransfer>> incoming;
    std::vector<std::weak_ptr<CurlTransfer>> cancelled;
    std::vector<std::weak_ptr<CurlTransfer>> unpaused;
    {
        std::lock_guard lock(m_commandsMutex);
        // Swapping keeps the lock short and lets starting and failing transfers run without it.
        // Incoming ones are handled first and cancelled ones last: a transfer submitted and
        // cancelled in the same round must already be in m_active, or its cancel would be dropped
        // and it would run on.
        incoming.swap(m_incoming);
        cancelled.swap(m_cancelled);
        unpaused.swap(m_unpaused);
    }
    const auto now = std::chrono::steady_clock::now();
    for (auto &transfer : incoming) {
        if (CURL *easy = transfer->start(now)) {
            if (const CURLMcode added = curl_multi_add_handle(m_multi.get(), easy);
                added != CURLM_OK) {
                transfer->fail(
                    std::make_exception_ptr(ZorvaError::wrap(urlError(CURLE_FAILED_INIT, 0))));
                transfer->release();
                continue;
            }
            m_active.emplace(easy, std::move(transfer));
        }
    }
    for (const auto &weak : unpaused) {
        const auto transfer = weak.lock();
        // The transfer may have ended since the request was queued, so only one still in m_active
        // is unpaused. The map is keyed by easy handle, hence the search by value.
        if (transfer && std::ranges::any_of(m_active, [&](const auto &entry) {
                return entry.second == transfer;
            })) {
            transfer->unpause();
        }
    }
    for (const auto &weak : cancelled) {
        const auto transfer = weak.lock();
        if (!transfer) {
            continue;
        }
        const auto found = std::ranges::find_if(
            m_active, [&](const auto &entry) { return entry.second == transfer; });
        if (found != m_active.end()) {
            finish(found, cancelledFailure());
        }
    }
}

void CurlSession::collectFinished() {
    int pending = 0;
    while (CURLMsg *message = curl_multi_info_read(m_multi.get(), &pending)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        // Both fields are read before the handle is removed, because removing it invalidates the
        // message.
        CURL *easy = message->easy_handle;
        const CURLcode result = message->data.result;
        const auto found = m_active.find(easy);
        if (found == m_active.end()) {
            continue;
        }
        curl_multi_remove_handle(m_multi.get(), easy);
        // A copy, so that the transfer outlives the erase below.
        const auto transfer = found->second;
        // True means there is another request to make. The entry then stays in m_active under the
        // same handle, which is why it had to leave the multi handle first: adding it again
        // restarts it.
        if (transfer->complete(result)) {
            if (curl_multi_add_handle(m_multi.get(), easy) == CURLM_OK) {
                continue; // a followed redirect, on the same handle
            }
            transfer->fail(
                std::make_exception_ptr(ZorvaError::wrap(urlError(CURLE_FAILED_INIT, 0))));
        }
        transfer->release();
        m_active.erase(found);
    }
}

void CurlSession::enforceDeadlines() {
    const auto now = std::chrono::steady_clock::now();
    for (auto entry = m_active.begin(); entry != m_active.end();) {
        // The iterator moves on before finish() erases the current entry; erasing from an
        // unordered_map leaves the other iterators valid.
        auto current = entry++;
        if (now >= current->second->deadline()) {
            finish(current, current->second->failureOf(urlError(CURLE_OPERATION_TIMEDOUT, 0)));
        }
    }
}

int CurlSession::pollTimeoutMilliseconds() const {
    constexpr int longest = 1000;
    const auto now = std::chrono::steady_clock::now();
    auto wait = std::chrono::milliseconds(longest);
    for (const auto &[easy, transfer] : m_active) {
        // Rounded up, so 0.4 ms left waits 1 ms. Rounding down would give 0 and spin until the
        // deadline passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer->deadline() - now);
        wait = std::min(wait, left);
    }
    // An overdue deadline gives a negative wait, which becomes 0. With nothing active the poll
    // lasts the full 1000 ms.
    return static_cast<int>(std::max<std::chrono::milliseconds::rep>(wait.count(), 0));
}

void CurlSession::finish(std::unordered_map<CURL *, std::shared_ptr<CurlTransfer>>::iterator active,
                         std::exception_ptr failure) {
    // libcurl wants an easy handle out of the multi handle before it is cleaned up, so this
    // precedes release(). The erase comes last because the lines before it still use the iterator.
    curl_multi_remove_handle(m_multi.get(), active->first);
    active->second->fail(std::move(failure));
    active->second->release();
    m_active.erase(active);
}

// Runs on the driver thread after its loop, so every transfer still held gets a cancellation and
// no caller is left waiting.
void CurlSession::shutDown() {
    while (!m_active.empty()) {
        finish(m_active.begin(), cancelledFailure());
    }
    std::vector<std::shared_ptr<CurlTransfer>> incoming;
    {
        std::lock_guard lock(m_commandsMutex);
        incoming.swap(m_incoming);
        m_cancelled.clear();
        m_unpaused.clear();
    }
    for (const auto &transfer : incoming) {
        // These were never started or added to the multi handle, so failing them is enough.
        transfer->fail(cancelledFailure());
    }
}

} // namespace zorva::core::detail
