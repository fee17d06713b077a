#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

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

    [[nodiscard]] JSONValue toJSON(const CodingOptions &options = {}) const;
    [[nodiscard]] static RequestDiagnostic fromJSON(const JSONValue &json,
                                                    const CodingOptions &options = {});

    friend bool operator==(const RequestDiagnostic &a, const RequestDiagnostic &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::RequestDiagnostic> {
    std::size_t operator()(const zorva::core::RequestDiagnostic &row) const { return row.hash(); }
};
