// A Responses answer, with and without cost ticks: the decoder fails only with a ZorvaError.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/ResponsesAPI/ResponsesStreamDecoder.hpp"
#include "providers/StreamFrames.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>

using namespace zorva;

// Runs a Responses decoder over a stream body made from the input, handing it whole events, names
// included, until it reports that it has finished. The events it returns pass through an order
// check that lasts for the run. A ZorvaError is an accepted ending; any other exception escapes
// and is reported as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // The first list supplies event names and "type" values for built frames, the second member
    // names and word values.
    static const fuzz::Vocabulary vocabulary{
        fuzz::wordList(
            "response.completed response.created response.failed "
            "response.function_call_arguments.delta response.in_progress response.incomplete "
            "response.output_item.added response.output_item.done response.output_text.delta "
            "response.queued response.reasoning_summary_part.added "
            "response.reasoning_summary_text.delta response.refusal.delta "
            "response.function_call_arguments.done error"),
        fuzz::wordList(
            "api_key arguments authentication cache_write_tokens cached_tokens call_id code "
            "content_filter content_policy context_length cost_in_usd_ticks credit delta "
            "encrypted_content error function_call id incomplete_details input_tokens "
            "input_tokens_details insufficient_quota invalid item item_id max_output_tokens "
            "message model model_not_found name output_tokens output_tokens_details overloaded "
            "rate_limit reason reasoning reasoning_tokens response slow_down spend_limit "
            "string_above_max_length summary summary_index type unavailable unsupported usage "
            "usage_limit output status output_index completed text")};
    // The lowest bit of the last byte decides: 0x31 is odd and passes a tick value, 0x0A is even
    // and passes none, as does an empty input. The byte is not removed, so the body still contains
    // it.
    const bool ticks = size > 0 && (data[size - 1] & 1) != 0;
    providers::ResponsesStreamDecoder decoder(
        "fuzz-model", ticks ? std::optional<double>(1e10) : std::nullopt, "fuzz.reasoning");
    fuzz::OrderCheck order;
    try {
        fuzz::readEvents(fuzz::body(data, size, vocabulary), [&](const core::SSEEvent &event) {
            order(decoder.consume(event));
            return !decoder.finished();
        });
    } catch (const core::ZorvaError &) {
    }
    return 0;
}
