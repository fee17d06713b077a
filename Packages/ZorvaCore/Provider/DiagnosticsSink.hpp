#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zorva::core {

// Where cloud adapters report each HTTP response of a streaming generation request, as soon as
// its headers have arrived. Adapters call it on their producer thread and wait for the call, so
// an implementation returns at once and never fails: a store-backed log goes behind a
// QueuedDiagnosticsSink. Implementations are called from several threads at the same time.
class DiagnosticsSink {
public:
    virtual ~DiagnosticsSink() = default;

    // `timeToHeaders` counts seconds from just before the request went to the transport;
    // `retryCount` is how many times the adapter had already sent this request.
    virtual void httpResponse(ProviderKind provider, const std::string &modelID,
                              std::int64_t status, const std::optional<std::string> &requestID,
                              double timeToHeaders, std::int64_t retryCount) noexcept = 0;

protected:
    DiagnosticsSink() = default;
    DiagnosticsSink(const DiagnosticsSink &) = default;
    DiagnosticsSink &operator=(const DiagnosticsSink &) = default;
};

} // namespace zorva::core
