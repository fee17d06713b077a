/*
 * Builds an adapter's requests, sends them through the shared transport and prepares failures for
 * the caller. A streamed request goes through open(), which reports the response head and can hand
 * back a row. The caller then judges the status: readFailure() collects a rejected response, while
 * reportFailure() uses the row when an accepted one breaks off later. Model lists and key checks
 * take the path of listRequest(), fetch() and document(), which leaves the diagnostics sink out.
 */
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"

#include "ZorvaCore/Transport/CollectBody.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <array>
#include <string_view>

namespace zorva::providers {

ProviderHTTP::Failure ProviderHTTP::Failure::make(const core::HTTPURLResponse &response,
                                                  std::string_view bodyBytes) {
    auto body = ProviderErrorBody::parse(bodyBytes);
    auto retryAfter = response.retryAfter();
    // Presence is tested, not the number, so a header delay of 0 still outranks the body's. The
    // body's delay has to be read before the body is moved below.
    if (!retryAfter) {
        retryAfter = body.retryDelay;
    }
    return Failure(response.statusCode(), std::move(body), retryAfter);
}

core::ZorvaError ProviderHTTP::Failure::error(const std::vector<std::string> &secrets,
                                              const std::optional<std::string> &model) const {
    std::optional<std::string> message;
    if (body.message) {
        // Scrubbed before the mapping, so that a secret is matched in the vendor's own wording;
        // the second pass covers what the code and model bring in.
        message = Secrets::scrub(*body.message, secrets);
    }
    return Secrets::scrub(core::mapHTTPError(status, body.code, message, retryAfter, model),
                          secrets);
}

std::optional<std::string> ProviderHTTP::requestID(const core::HTTPURLResponse &response) {
    static constexpr std::array<std::string_view, 6> names{
        "request-id",        "x-request-id",   "x-generation-id",
        "x-kong-request-id", "msh-request-id", "x-ds-trace-id",
    };
    for (const auto name : names) {
        if (auto value = response.header(name); value && !value->empty()) {
            return value;
        }
    }
    return std::nullopt;
}

core::URLRequest ProviderHTTP::listRequest(const core::URL &url, const core::HTTPHeaders &headers) {
    core::URLRequest request(url);
    request.httpMethod = "GET";
    request.timeoutInterval = requestTimeout;
    request.maximumBodyLength = wholeBodyLimit;
    request.setValue("application/json", "Accept");
    // Set after the default, so a given "Accept" replaces it.
    for (const auto &[name, value] : headers.fields()) {
        request.setValue(value, name);
    }
    return request;
}

core::URLRequest ProviderHTTP::streamRequest(const core::URL &url, const core::JSONValue &body,
                                             const core::HTTPHeaders &headers) {
    core::URLRequest request(url);
    request.httpMethod = "POST";
    // No maximumBodyLength is set for a stream; a rejected one gets its bound in readFailure().
    request.timeoutInterval = requestTimeout;
    request.setValue("text/event-stream", "Accept");
    for (const auto &[name, value] : headers.fields()) {
        request.setValue(value, name);
    }
    request.httpBody = body.data();
    request.setValue("application/json", "Content-Type");
    return request;
}

core::HTTPLineStream ProviderHTTP::open(core::URLRequest request, const std::string &modelID,
                                        std::int64_t retryCount, const std::stop_token &stop,
                                        std::optional<core::UUID> *row) const {
    // A steady clock keeps changes of the system time out of the elapsed seconds, which run until
    // the response head is there.
    const auto sentAt = std::chrono::steady_clock::now();
    // When this throws, nothing is reported and `row` keeps its earlier value.
    auto opened = transport->stream(std::move(request), stop);
    if (diagnostics) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - sentAt;
        const auto reported =
            diagnostics->openResponse(kind, modelID, opened.response.statusCode(),
                                      requestID(opened.response), elapsed.count(), retryCount);
        if (row != nullptr) {
            *row = reported;
        }
    }
    return opened;
}

void ProviderHTTP::reportFailure(const std::optional<core::UUID> &row,
                                 const std::exception_ptr &failure) const noexcept {
    // Without a sink, or without a row from open(), there is nothing to add to.
    if (!diagnostics || !row) {
        return;
    }
    // The method is noexcept, so an exception from the sink would end the program if it left this
    // block.
    try {
        const auto error = core::ZorvaError::wrap(failure);
        if (error.errorCase() != core::ZorvaError::Case::cancelled) {
            // There are no secrets at hand here to scrub with, so only the title is passed on.
            diagnostics->responseFailed(*row, error.title());
        }
    } catch (...) {
        // The row keeps its status alone.
    }
}

ProviderHTTP::Failure ProviderHTTP::readFailure(core::HTTPLineStream opened,
                                                const std::stop_token &stop) {
    // Only the lines are moved out; the response stays whole for the status and headers read next.
    const auto body = core::collectBody(std::move(opened.lines), errorBodyLimit, stop);
    return Failure::make(opened.response, body);
}

core::HTTPData ProviderHTTP::fetch(const core::URLRequest &request,
                                   const std::vector<std::string> &secrets,
                                   const std::stop_token &stop) const {
    try {
        return transport->send(request, stop);
    } catch (...) {
        // Unlike runEventProducer(), this does not look at `stop`: a stopped exchange ends with
        // what the transport threw.
        throw Secrets::scrub(core::ZorvaError::wrap(std::current_exception()), secrets);
    }
}

core::JSONValue ProviderHTTP::document(std::string_view body) {
    auto parsed = core::JSONValue::parse(body);
    if (!parsed) {
        // The text is fixed and quotes nothing of the body.
        throw core::ZorvaError::decoding("the provider did not answer with JSON");
    }
    // Moved out of the optional, since returning *parsed would copy the whole document.
    return std::move(*parsed);
}

} // namespace zorva::providers
