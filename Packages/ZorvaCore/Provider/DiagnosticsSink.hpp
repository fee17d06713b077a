#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zorva::core {

// Where cloud adapters report each HTTP response of a streaming generation request, as soon as
// its headers have arrived, and a failure that ends its body later. Adapters call it on their
// producer thread and wait for the call, so an implementation returns at once and never fails: a
// store-backed log goes behind a QueuedDiagnosticsSink. Implementations are called from several
// threads at the same time.
class DiagnosticsSink {
public:
    virtual ~DiagnosticsSink() = default;

    // `timeToHeaders` counts seconds from just before the request went to the transport;
    // `retryCount` is how many times the adapter had already sent this request.
    virtual void httpResponse(ProviderKind provider, const std::string &modelID,
                              std::int64_t status, const std::optional<std::string> &requestID,
                              double timeToHeaders, std::int64_t retryCount) noexcept = 0;

    // Reports a response as httpResponse does and names its row, so that a body that then
    // ends in a failure can be told to it (responseFailed). The default reports through
    // httpResponse and names none.
    virtual std::optional<UUID> openResponse(ProviderKind provider, const std::string &modelID,
                                             std::int64_t status,
                                             const std::optional<std::string> &requestID,
                                             double timeToHeaders,
                                             std::int64_t retryCount) noexcept {
        httpResponse(provider, modelID, status, requestID, timeToHeaders, retryCount);
        return std::nullopt;
    }
    // The failure that ended the response of `row` after its headers (its body broke off or
    // could not be understood): the row keeps its status and gains the error's title. The
    // default keeps nothing.
    virtual void responseFailed(const UUID & /*row*/, const std::string & /*errorTitle*/) noexcept {
    }

protected:
    DiagnosticsSink() = default;
    DiagnosticsSink(const DiagnosticsSink &) = default;
    DiagnosticsSink &operator=(const DiagnosticsSink &) = default;
};

} // namespace zorva::core
