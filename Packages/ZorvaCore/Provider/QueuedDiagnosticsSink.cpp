/*
 * Takes diagnostics from the reporting threads without making them wait for the writer: rows go
 * into a queue, and one worker thread hands them to the writer in order. A response is queued when
 * its headers arrive, and a copy is kept so that a later failure can queue the same row again with
 * the error added. One mutex guards the kept copies and the two counters that waitUntilWritten
 * compares.
 */
#include "ZorvaCore/Provider/QueuedDiagnosticsSink.hpp"

#include <algorithm>
#include <utility>

namespace zorva::core {

QueuedDiagnosticsSink::QueuedDiagnosticsSink(Writer write)
    : m_queue(AsyncStream<RequestDiagnostic>::makeStream()) {
    // Started in the body, after the queue it reads through `this` has been built.
    m_worker = std::jthread([this, write = std::move(write)] {
        // Ends when the destructor finishes the queue and everything before it is written.
        while (auto row = m_queue.stream.next()) {
            try {
                write(*row);
            } catch (...) {
                // The request log is best effort; the next row still gets its chance.
            }
            {
                // Counted even when the write threw, or waitUntilWritten would wait for a row that
                // never comes.
                const std::lock_guard lock(m_mutex);
                ++m_writtenCount;
            }
            m_written.notify_all();
        }
    });
}

QueuedDiagnosticsSink::~QueuedDiagnosticsSink() {
    // Finishing must come before the join: the worker leaves its loop only when the queue ends.
    m_queue.continuation.finish();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

namespace {

// Responses whose body may still fail, newest kept: far more than run at once.
constexpr std::size_t keptOpenResponses = 64;

} // namespace

// Callers hold m_mutex, so the worker cannot count a row as written before it is counted here. A
// row the queue refuses is not counted, as nobody will write it.
void QueuedDiagnosticsSink::queue(RequestDiagnostic row) {
    if (m_queue.continuation.yield(std::move(row))) {
        ++m_reportedCount;
    }
}

void QueuedDiagnosticsSink::httpResponse(ProviderKind provider, const std::string &modelID,
                                         std::int64_t status,
                                         const std::optional<std::string> &requestID,
                                         double timeToHeaders, std::int64_t retryCount) noexcept {
    (void)openResponse(provider, modelID, status, requestID, timeToHeaders, retryCount);
}

std::optional<UUID> QueuedDiagnosticsSink::openResponse(ProviderKind provider,
                                                        const std::string &modelID,
                                                        std::int64_t status,
                                                        const std::optional<std::string> &requestID,
                                                        double timeToHeaders,
                                                        std::int64_t retryCount) noexcept {
    try {
        RequestDiagnostic row{
            .id = UUID::random(),
            .provider = provider,
            .modelID = modelID,
            .startedAt = now(),
            .httpStatus = status,
            .requestID = requestID,
            .timeToHeaders = timeToHeaders,
            .retryCount = retryCount,
        };
        const UUID id = row.id;
        const std::lock_guard lock(m_mutex);
        m_open.push_back(row);
        // The 65th open response pushes out the oldest, whose later failure is then ignored.
        if (m_open.size() > keptOpenResponses) {
            m_open.pop_front();
        }
        queue(std::move(row));
        return id;
    } catch (...) {
        // Out of memory: the row is lost, the caller's request goes on.
        return std::nullopt;
    }
}

void QueuedDiagnosticsSink::responseFailed(const UUID &row,
                                           const std::string &errorTitle) noexcept {
    try {
        const std::lock_guard lock(m_mutex);
        const auto found =
            std::find_if(m_open.begin(), m_open.end(),
                         [&](const RequestDiagnostic &open) { return open.id == row; });
        if (found == m_open.end()) {
            return;
        }
        // Taking the copy out means a response's failure is queued at most once. The row keeps its
        // id, so the writer receives that id a second time.
        RequestDiagnostic failed = std::move(*found);
        m_open.erase(found);
        failed.errorTitle = errorTitle;
        failed.stopReason = StopReason::error;
        queue(std::move(failed));
    } catch (...) {
        // Out of memory: the row keeps its status alone.
    }
}

bool QueuedDiagnosticsSink::waitUntilWritten(std::chrono::milliseconds limit,
                                             const std::stop_token &stop) {
    std::unique_lock lock(m_mutex);
    // The target is fixed on entry: with 7 reported and 5 written, it waits for 7 even if an
    // eighth arrives meanwhile. The result is false if the limit or a stop comes first.
    const std::uint64_t target = m_reportedCount;
    return m_written.wait_for(lock, stop, limit, [&] { return m_writtenCount >= target; });
}

} // namespace zorva::core
