#pragma once

#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <stop_token>
#include <thread>

namespace zorva::core {

// Records each report as a RequestDiagnostic (a new identifier, the time of the call as
// `startedAt`) and queues it for `write`, which runs on the sink's own worker thread, one row
// at a time in report order. A report returns at once however slow the writer is. Destruction
// writes what is still queued, then joins the worker. A throwing writer loses only its row.
class QueuedDiagnosticsSink final : public DiagnosticsSink {
public:
    using Writer = std::function<void(const RequestDiagnostic &)>;

    explicit QueuedDiagnosticsSink(Writer write);
    ~QueuedDiagnosticsSink() override;

    QueuedDiagnosticsSink(const QueuedDiagnosticsSink &) = delete;
    QueuedDiagnosticsSink &operator=(const QueuedDiagnosticsSink &) = delete;

    void httpResponse(ProviderKind provider, const std::string &modelID, std::int64_t status,
                      const std::optional<std::string> &requestID, double timeToHeaders,
                      std::int64_t retryCount) noexcept override;
    // The row's identifier; the newest rows are kept for a later failure.
    std::optional<UUID> openResponse(ProviderKind provider, const std::string &modelID,
                                     std::int64_t status,
                                     const std::optional<std::string> &requestID,
                                     double timeToHeaders,
                                     std::int64_t retryCount) noexcept override;
    // Queues the kept row again with the error's title, to replace the one written; a row no
    // longer kept is left as it is.
    void responseFailed(const UUID &row, const std::string &errorTitle) noexcept override;

    // Waits until every row reported before the call has been written (or its write failed),
    // for at most `limit`; false when the time ran out or `stop` was requested first.
    [[nodiscard]] bool waitUntilWritten(std::chrono::milliseconds limit,
                                        const std::stop_token &stop);

private:
    // Queues one row; under `m_mutex`.
    void queue(RequestDiagnostic row);

    // The newest opened responses' rows, under `m_mutex`.
    std::deque<RequestDiagnostic> m_open;
    // Counted under `m_mutex`: rows reported and rows the worker is done with.
    std::mutex m_mutex;
    std::condition_variable_any m_written;
    std::uint64_t m_reportedCount = 0;
    std::uint64_t m_writtenCount = 0;

    AsyncStream<RequestDiagnostic>::Pair m_queue;
    std::jthread m_worker;
};

} // namespace zorva::core
