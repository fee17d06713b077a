#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderErrorBody.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::providers {

// An adapter's sending context, copied into every request: the kind it reports as, the one way
// to the network and where streamed responses are reported (absent: no reports).
struct ProviderHTTP {
    core::ProviderKind kind;
    std::shared_ptr<core::HTTPTransport> transport;
    std::shared_ptr<core::DiagnosticsSink> diagnostics;

    // Every request's limit on waiting for data, in seconds.
    static constexpr double requestTimeout = 60;
    // The most bytes of a body read whole (model lists, key checks).
    static constexpr std::size_t wholeBodyLimit = 32 * 1024 * 1024;
    // The most bytes read of a rejected streamed response's error body.
    static constexpr std::size_t errorBodyLimit = 64'000;

    // A rejected response: status, error body, retry delay in seconds. Thrown and caught inside
    // runners only; every path out of an adapter turns it into a ZorvaError.
    struct Failure : std::exception {
        std::int64_t status = 0;
        ProviderErrorBody body;
        std::optional<double> retryAfter;

        Failure() = default;
        Failure(std::int64_t status, ProviderErrorBody body, std::optional<double> retryAfter)
            : status(status)
            , body(std::move(body))
            , retryAfter(retryAfter) {}

        // From a rejected response and its body bytes: the header's retry delay, else the body's.
        [[nodiscard]] static Failure make(const core::HTTPURLResponse &response,
                                          std::string_view bodyBytes);
        // mapHTTPError of the failure, the message and the result scrubbed of `secrets`. Model
        // lists and key checks pass no model.
        [[nodiscard]] core::ZorvaError error(const std::vector<std::string> &secrets,
                                             const std::optional<std::string> &model) const;

        [[nodiscard]] const char *what() const noexcept override {
            return "the provider rejected the request";
        }
    };

    // The vendor's request identifier: the first non-empty of "request-id", "x-request-id",
    // "x-generation-id", "x-kong-request-id", "msh-request-id", "x-ds-trace-id".
    [[nodiscard]] static std::optional<std::string>
    requestID(const core::HTTPURLResponse &response);

    // A model-list or key-check request: GET, "Accept: application/json", the headers given,
    // the per-request time limit and the whole-body bound.
    [[nodiscard]] static core::URLRequest listRequest(const core::URL &url,
                                                      const core::HTTPHeaders &headers = {});
    // A streamed request: POST of the body's compact JSON, "Accept: text/event-stream", the
    // headers given, then "Content-Type: application/json" replacing any of that name.
    [[nodiscard]] static core::URLRequest streamRequest(const core::URL &url,
                                                        const core::JSONValue &body,
                                                        const core::HTTPHeaders &headers = {});

    // Opens a streamed request and, as soon as its head arrives and before anything looks at
    // the status, reports it to the sink with the model and the number of earlier sends; `row`
    // receives what names the report's row, for reportFailure.
    [[nodiscard]] core::HTTPLineStream open(core::URLRequest request, const std::string &modelID,
                                            std::int64_t retryCount, const std::stop_token &stop,
                                            std::optional<core::UUID> *row = nullptr) const;
    // Tells the sink that the accepted response of `row` then failed (its body broke off or
    // could not be understood); a cancellation is no failure. Never throws.
    void reportFailure(const std::optional<core::UUID> &row,
                       const std::exception_ptr &failure) const noexcept;
    // The failure of a rejected streamed response, its body read up to errorBodyLimit.
    [[nodiscard]] static Failure readFailure(core::HTTPLineStream opened,
                                             const std::stop_token &stop);

    // A model-list or key-check exchange, sent straight: never reported, never retried. The
    // response of any status; a transport failure is thrown wrapped and scrubbed of `secrets`.
    [[nodiscard]] core::HTTPData fetch(const core::URLRequest &request,
                                       const std::vector<std::string> &secrets,
                                       const std::stop_token &stop) const;
    // The JSON document of a 2xx body read whole; decoding "the provider did not answer with
    // JSON" when it is not JSON.
    [[nodiscard]] static core::JSONValue document(std::string_view body);
};

} // namespace zorva::providers
