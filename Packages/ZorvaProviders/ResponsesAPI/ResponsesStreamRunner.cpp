/*
 * Sends a request, repairs and resends it while the server rejects the body, then pumps the
 * accepted response line by line through the SSE parser and the decoder to the continuation. The
 * body is shared by all attempts, so repairs add up. Once a response is accepted there is no
 * further attempt, as its events may already have been delivered.
 */
#include "ZorvaProviders/ResponsesAPI/ResponsesStreamRunner.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesEncoder.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesStreamDecoder.hpp"

#include <utility>

namespace zorva::providers {

using core::JSONValue;

namespace {

// Attempts count from 0, so three resends allow four sends in total.
constexpr int maxResponsesResends = 3;

void deliver(std::vector<core::StreamEvent> events, const EventContinuation &continuation) {
    for (auto &event : events) {
        // A refused event means that nobody is reading any more, which ends the run as a
        // cancellation.
        if (!continuation.yield(std::move(event))) {
            throw core::ZorvaError::cancelled();
        }
    }
}

} // namespace

void runResponsesStream(const ProviderHTTP &http, const core::GenerationRequest &request,
                        const ResponsesModelPlan &plan, const std::vector<std::string> &secrets,
                        std::optional<double> costTicksPerUSD,
                        const ResponsesFailureRewrite &normalize,
                        const ResponsesRequestBuilder &makeRequest,
                        const EventContinuation &continuation, const std::stop_token &stop) {
    const std::string &modelID = request.model.modelID;
    JSONValue body = ResponsesEncoder::body(request, plan);

    for (int attempt = 0;; ++attempt) {
        core::URLRequest urlRequest = makeRequest(body);
        std::optional<core::HTTPLineStream> opened;
        std::optional<core::UUID> row;
        try {
            opened.emplace(http.open(std::move(urlRequest), modelID, attempt, stop, &row));
        } catch (...) {
            // A failure to open the connection is final; only rejected bodies are sent again.
            throw Secrets::scrub(core::ZorvaError::wrap(std::current_exception()), secrets);
        }
        const int status = opened->response.statusCode();
        if (status < 200 || status > 299) {
            auto failure = ProviderHTTP::readFailure(std::move(*opened), stop);
            if (normalize) {
                // Runs before adjust(), so that the repair and the final error both see the
                // rewritten failure.
                failure = normalize(std::move(failure));
            }
            if (attempt < maxResponsesResends && ResponsesEncoder::adjust(failure, body)) {
                continue;
            }
            throw failure.error(secrets, modelID);
        }

        try {
            auto &lines = opened->lines;
            core::SSEParser parser;
            ResponsesStreamDecoder decoder(modelID, costTicksPerUSD, plan.stateFormat);
            while (auto line = lines.next(stop)) {
                if (auto event = parser.feed(*line)) {
                    deliver(decoder.consume(*event), continuation);
                    if (decoder.finished()) {
                        return;
                    }
                }
            }
            // The stream may end without the blank line that closes an event; this flushes what
            // the parser still holds.
            if (auto event = parser.finish()) {
                deliver(decoder.consume(*event), continuation);
            }
            // Comes before the network error, so that a stop request is reported as a
            // cancellation.
            core::throwIfCancelled(stop);
            if (decoder.finished()) {
                return;
            }
            throw core::ZorvaError::network(
                "The connection closed before the answer was complete.");
        } catch (...) {
            http.reportFailure(row, std::current_exception());
            throw;
        }
    }
}

} // namespace zorva::providers
