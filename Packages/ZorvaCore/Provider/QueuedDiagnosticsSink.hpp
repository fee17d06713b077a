#pragma once

#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Provider/RequestDiagnostic.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <functional>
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

private:
    AsyncStream<RequestDiagnostic>::Pair m_queue;
    std::jthread m_worker;
};

} // namespace zorva::core
