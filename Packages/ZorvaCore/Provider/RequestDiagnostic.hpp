#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::core {

// One row of the request log: an HTTP response of a streaming generation request, identified
// by `id`. Fields a report does not carry stay absent.
struct RequestDiagnostic {
    UUID id{};
    ProviderKind provider = ProviderKind::openAI;
    // The model identifier of the request.
    std::string modelID{};
    // When the row was made.
    Date startedAt{};
    std::optional<std::int64_t> httpStatus{};
    // The vendor's request identifier from the response headers.
    std::optional<std::string> requestID{};
    // Seconds from sending the request to receiving the response headers.
    std::optional<double> timeToHeaders{};
    std::optional<double> timeToFirstToken{};
    std::optional<double> totalTime{};
    // How many times the adapter had already sent this request before.
    std::int64_t retryCount = 0;
    std::optional<TokenUsage> usage{};
    std::optional<StopReason> stopReason{};
    // The title of the error that ended the request.
    std::optional<std::string> errorTitle{};

    static constexpr auto fields() {
        using D = RequestDiagnostic;
        return std::tuple{field("id", &D::id),
                          field("provider", &D::provider),
                          field("modelID", &D::modelID),
                          field("startedAt", &D::startedAt),
                          field("httpStatus", &D::httpStatus),
                          field("requestID", &D::requestID),
                          field("timeToHeaders", &D::timeToHeaders),
                          field("timeToFirstToken", &D::timeToFirstToken),
                          field("totalTime", &D::totalTime),
                          field("retryCount", &D::retryCount),
                          field("usage", &D::usage),
                          field("stopReason", &D::stopReason),
                          field("errorTitle", &D::errorTitle)};
    }
    friend bool operator==(const RequestDiagnostic &a, const RequestDiagnostic &b) {
        return equalFields(a, b);
    }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RequestDiagnostic>
    : zorva::core::FieldHash<zorva::core::RequestDiagnostic> {};
