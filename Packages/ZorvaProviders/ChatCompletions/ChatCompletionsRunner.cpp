/*
 * Drives one streamed request from encoded body to last event. The first stage sends the body and,
 * on a rejection, lets the dialect and then the encoder repair it before sending again; it hands
 * over a stream only after a 2xx status. The second stage feeds lines through the SSE parser into
 * the stream decoder and passes the resulting events on at once. A body that turns out to be plain
 * JSON is collected and decoded whole at the end.
 */
#include "ZorvaProviders/ChatCompletions/ChatCompletionsRunner.hpp"

#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsEncoder.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsStreamDecoder.hpp"
#include "ZorvaProviders/ProviderSupport/Secrets.hpp"

#include <optional>

namespace zorva::providers {
namespace {

// Counts sends after the first. A rejection at resend 0, 1 or 2 may be repaired; at 3 it is
// thrown.
constexpr int maximumResends = 3;
// A plain (not streamed) body is kept while it holds at most this many bytes.
constexpr std::size_t plainBodyLimit = 3'999'999;
constexpr std::string_view connectionClosed =
    "The connection closed before the answer was complete.";

// Tells SSE lines from those of a plain JSON body. The empty line counts as SSE because it is what
// ends an event.
bool isEventLine(std::string_view line) {
    return line.empty() || line.starts_with("data:") || line.starts_with(":") ||
           line.starts_with("event:") || line.starts_with("id:") || line.starts_with("retry:");
}

void yieldAll(const EventContinuation &continuation, std::vector<core::StreamEvent> events) {
    for (auto &event : events) {
        continuation.yield(std::move(event));
    }
}

// Sends until a response is accepted: the opened 2xx stream, its request log row in `row`.
core::HTTPLineStream openAccepted(const ProviderHTTP &http, const core::GenerationRequest &request,
                                  const ChatCompletionsDialect &dialect,
                                  const std::vector<std::string> &secrets,
                                  const ChatCompletionsRequestBuilder &makeRequest,
                                  std::optional<core::UUID> &row, const std::stop_token &stop) {
    // Encoded once, outside the loop, so that repairs add up: a field removed after the first
    // rejection stays removed on later sends.
    auto body = ChatCompletionsEncoder::body(request, dialect);
    const std::string &modelID = request.model.modelID;
    for (int resends = 0;; ++resends) {
        std::optional<ProviderHTTP::Failure> failure;
        try {
            // Stands inside the outer try so that a Failure thrown while building gets the same
            // chance of repair as a rejection from the server.
            auto built = makeRequest(body);
            std::optional<core::HTTPLineStream> opened;
            try {
                opened.emplace(http.open(std::move(built), modelID, resends, stop, &row));
            } catch (...) {
                // A failure to open the connection is wrapped, scrubbed and thrown out of the
                // loop; it is not resent here.
                throw Secrets::scrub(core::ZorvaError::wrap(std::current_exception()), secrets);
            }
            const auto status = opened->response.statusCode();
            if (status >= 200 && status <= 299) {
                return std::move(*opened);
            }
            failure = ProviderHTTP::readFailure(std::move(*opened), stop);
        } catch (const ProviderHTTP::Failure &thrown) {
            failure = thrown;
        }
        // Comes first so that both repair steps and the final error judge the same rewritten
        // failure.
        const auto normalized = dialect.normalized(*failure);
        if (resends < maximumResends) {
            // The vendor's own repair has precedence. The general one runs only if that changed
            // nothing, so a rejection leads to one of them, not both.
            bool changed = dialect.adjust && dialect.adjust(normalized, body);
            if (!changed) {
                changed = ChatCompletionsEncoder::adjust(normalized, body);
            }
            if (changed) {
                continue;
            }
        }
        throw normalized.error(secrets, modelID);
    }
}

// Reads an accepted response to the end of its answer.
void readAccepted(core::HTTPLineStream &opened, const core::GenerationRequest &request,
                  const ChatCompletionsDialect &dialect, const EventContinuation &continuation,
                  const std::stop_token &stop) {
    core::SSEParser parser;
    ChatCompletionsStreamDecoder decoder(request.model.modelID, dialect.replay);
    std::string plainBody;
    const auto deliver = [&](const core::SSEEvent &event) {
        // Events whose data is empty after trimming are ignored, so they do not mark the stream as
        // having begun.
        const auto data = core::text::trimmed(event.data, core::text::TrimSet::blanks);
        if (data.empty()) {
            return;
        }
        yieldAll(continuation, decoder.consume(data));
    };

    // Until the decoder has seen data, each line is sorted by its look. Afterwards all lines go to
    // the parser, whatever they start with.
    while (auto line = opened.lines.next(stop)) {
        if (decoder.sawEvents() || isEventLine(*line)) {
            if (const auto event = parser.feed(*line)) {
                deliver(*event);
                // Stops at the end marker without waiting for the server to close the connection.
                if (decoder.finished()) {
                    return;
                }
            }
        } else if (plainBody.size() <= plainBodyLimit) {
            // The size is tested before the append, so the last line kept may carry the body past
            // the limit; later lines are dropped.
            plainBody += *line;
            plainBody += '\n';
        }
    }

    // Yields an event still pending when the stream ended without a closing empty line.
    if (const auto event = parser.finish()) {
        deliver(*event);
    }
    // Checked before the verdicts below, so that a cancelled run is not reported as a closed
    // connection.
    core::throwIfCancelled(stop);
    if (decoder.finished()) {
        return;
    }
    // No event came, so the server may have answered with one JSON document. The decoder accepts
    // it as a single chunk, and no finish reason is demanded of it.
    if (!decoder.sawEvents()) {
        if (const auto whole = core::JSONValue::parse(plainBody)) {
            yieldAll(continuation, decoder.consume(*whole));
            yieldAll(continuation, decoder.finish());
            return;
        }
    }
    // A stream that closes without "[DONE]" is still complete if a finish reason arrived; without
    // one the answer was cut off.
    if (!decoder.finishReason()) {
        throw core::ZorvaError::network(std::string(connectionClosed));
    }
    yieldAll(continuation, decoder.finish());
}

} // namespace

// The log row is filled while opening and outlives that stage, so an error during reading can be
// reported against the request it belongs to. Failures of the opening stage pass by this handler.
void runChatCompletionsStream(const ProviderHTTP &http, const core::GenerationRequest &request,
                              const ChatCompletionsDialect &dialect,
                              const std::vector<std::string> &secrets,
                              const ChatCompletionsRequestBuilder &makeRequest,
                              const EventContinuation &continuation, const std::stop_token &stop) {
    std::optional<core::UUID> row;
    auto opened = openAccepted(http, request, dialect, secrets, makeRequest, row, stop);
    try {
        readAccepted(opened, request, dialect, continuation, stop);
    } catch (...) {
        http.reportFailure(row, std::current_exception());
        throw;
    }
}

} // namespace zorva::providers
