/*
 * Sends a request body, forwards the decoded events of the answer, and resends when a rejected
 * body can be repaired. Repairs add up, because `adjust` changes the same body that the next
 * attempt's `request` reads. An accepted response is not retried: a failure while reading it is
 * reported and thrown, as events may already have been yielded.
 */
#include "ZorvaProviders/ProviderSupport/SSERunner.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <utility>

namespace zorva::providers {

namespace {

constexpr int maxResends = 3;

// Reads an accepted response to the end of its answer.
void readAccepted(core::HTTPLineStream &opened, const SSEAttempts &attempts,
                  const EventContinuation &continuation, const std::stop_token &stop) {
    core::SSEParser parser;
    const std::unique_ptr<SSEDecoder> decoder = attempts.decoder();
    const auto handle = [&](const std::optional<core::SSEEvent> &event) {
        if (!event)
            return;
        for (core::StreamEvent &decoded : decoder->consume(*event))
            continuation.yield(std::move(decoded));
    };
    while (std::optional<std::string> line = opened.lines.next(stop)) {
        handle(parser.feed(*line));
        // Checked after each line, so a connection left open past the answer's end does not keep
        // the runner waiting.
        if (decoder->finished())
            return;
    }
    // The parser may still hold an event when the lines end, and that event may finish the
    // decoder.
    handle(parser.finish());
    // Tested before finished(), or a cancelled read would be thrown as a network error.
    if (stop.stop_requested())
        throw core::ZorvaError::cancelled();
    if (!decoder->finished())
        throw core::ZorvaError::network("The connection closed before the answer was complete.");
}

} // namespace

void runSSEAttempts(const ProviderHTTP &http, const std::string &modelID,
                    core::JSONValue::Object body, const SSEAttempts &attempts,
                    const std::vector<std::string> &secrets, const EventContinuation &continuation,
                    const std::stop_token &stop) {
    for (int attempt = 0;; ++attempt) {
        std::optional<core::UUID> row;
        core::HTTPLineStream opened = [&] {
            try {
                return http.open(attempts.request(body), modelID, attempt, stop, &row);
            } catch (...) {
                throw Secrets::scrub(core::ZorvaError::wrap(std::current_exception()), secrets);
            }
        }();
        const int status = opened.response.statusCode();
        if (status < 200 || status > 299) {
            ProviderHTTP::Failure failure = ProviderHTTP::readFailure(std::move(opened), stop);
            if (attempts.normalize)
                failure = attempts.normalize(std::move(failure));
            // Attempts count from 0, so 0, 1 and 2 may be resent and 3 is the last: four requests
            // at most.
            if (attempt < maxResends && attempts.adjust && attempts.adjust(failure, body))
                continue;
            throw failure.error(secrets, modelID);
        }

        try {
            readAccepted(opened, attempts, continuation, stop);
        } catch (...) {
            http.reportFailure(row, std::current_exception());
            throw;
        }
        return;
    }
}

} // namespace zorva::providers
