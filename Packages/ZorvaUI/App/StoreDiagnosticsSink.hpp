#pragma once

#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Provider/QueuedDiagnosticsSink.hpp"

#include <chrono>
#include <memory>
#include <stop_token>

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

// The request log's sink, one per application model and handed to every cloud adapter: each
// HTTP response becomes one row through the store's recordDiagnostic, queued on the core's
// QueuedDiagnosticsSink so that a report returns at once; a body that fails later writes its row
// again with the failure. A failed write loses only its row.
// Going writes what is still queued, then ends its worker.
class StoreDiagnosticsSink final : public core::DiagnosticsSink {
public:
    explicit StoreDiagnosticsSink(std::shared_ptr<persistence::ZorvaStore> store);

    void httpResponse(core::ProviderKind provider, const std::string &modelID, std::int64_t status,
                      const std::optional<std::string> &requestID, double timeToHeaders,
                      std::int64_t retryCount) noexcept override;
    std::optional<core::UUID> openResponse(core::ProviderKind provider, const std::string &modelID,
                                           std::int64_t status,
                                           const std::optional<std::string> &requestID,
                                           double timeToHeaders,
                                           std::int64_t retryCount) noexcept override {
        return m_queue.openResponse(provider, modelID, status, requestID, timeToHeaders,
                                    retryCount);
    }
    void responseFailed(const core::UUID &row, const std::string &errorTitle) noexcept override {
        m_queue.responseFailed(row, errorTitle);
    }

    // Waits, at most `limit`, until the rows reported so far are in the store; false when the
    // time ran out or `stop` came first. A reader of its own request's row calls it first.
    [[nodiscard]] bool waitUntilWritten(std::chrono::milliseconds limit,
                                        const std::stop_token &stop) {
        return m_queue.waitUntilWritten(limit, stop);
    }

private:
    core::QueuedDiagnosticsSink m_queue;
};

} // namespace zorva::ui
