#include "ZorvaCore/Provider/QueuedDiagnosticsSink.hpp"

namespace zorva::core {

QueuedDiagnosticsSink::QueuedDiagnosticsSink(Writer write)
    : m_queue(AsyncStream<RequestDiagnostic>::makeStream()) {
    m_worker = std::jthread([this, write = std::move(write)] {
        // Ends when the destructor finishes the queue and everything before it is written.
        while (auto row = m_queue.stream.next()) {
            try {
                write(*row);
            } catch (...) {
                // The request log is best effort; the next row still gets its chance.
            }
            {
                const std::lock_guard lock(m_mutex);
                ++m_writtenCount;
            }
            m_written.notify_all();
        }
    });
}

QueuedDiagnosticsSink::~QueuedDiagnosticsSink() {
    m_queue.continuation.finish();
    if (m_worker.joinable()) {
        m_worker.join();
    }
}

void QueuedDiagnosticsSink::httpResponse(ProviderKind provider, const std::string &modelID,
                                         std::int64_t status,
                                         const std::optional<std::string> &requestID,
                                         double timeToHeaders, std::int64_t retryCount) noexcept {
    try {
        const std::lock_guard lock(m_mutex);
        if (m_queue.continuation.yield(RequestDiagnostic{
                .id = UUID::random(),
                .provider = provider,
                .modelID = modelID,
                .startedAt = now(),
                .httpStatus = status,
                .requestID = requestID,
                .timeToHeaders = timeToHeaders,
                .retryCount = retryCount,
            })) {
            ++m_reportedCount;
        }
    } catch (...) {
        // Out of memory: the row is lost, the caller's request goes on.
    }
}

bool QueuedDiagnosticsSink::waitUntilWritten(std::chrono::milliseconds limit,
                                             const std::stop_token &stop) {
    std::unique_lock lock(m_mutex);
    const std::uint64_t target = m_reportedCount;
    return m_written.wait_for(lock, stop, limit, [&] { return m_writtenCount >= target; });
}

} // namespace zorva::core
