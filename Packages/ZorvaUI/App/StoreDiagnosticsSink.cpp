/*
 * Passes reported HTTP responses to a queue whose callback writes each diagnostic to the store, so
 * the reporting caller does no database work itself. The callback shares ownership of the store,
 * which therefore outlives every write the queue still has to make.
 */
#include "ZorvaUI/App/StoreDiagnosticsSink.hpp"

#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <utility>

namespace zorva::ui {

StoreDiagnosticsSink::StoreDiagnosticsSink(std::shared_ptr<persistence::ZorvaStore> store)
    : m_queue([store = std::move(store)](const core::RequestDiagnostic &diagnostic) {
        persistence::recordDiagnostic(*store, diagnostic);
    }) {}

void StoreDiagnosticsSink::httpResponse(core::ProviderKind provider, const std::string &modelID,
                                        std::int64_t status,
                                        const std::optional<std::string> &requestID,
                                        double timeToHeaders, std::int64_t retryCount) noexcept {
    m_queue.httpResponse(provider, modelID, status, requestID, timeToHeaders, retryCount);
}

} // namespace zorva::ui
