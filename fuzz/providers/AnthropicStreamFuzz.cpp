// A streamed Messages answer: the decoder fails only with a ZorvaError.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/AnthropicProvider/AnthropicStreamDecoder.hpp"
#include "providers/StreamFrames.hpp"

#include <cstddef>
#include <cstdint>

using namespace zorva;

// Builds a stream body from the input, has it split into server-sent events and feeds each one to
// a decoder made for this run alone. What the decoder returns goes through an order check, which
// keeps its own refusals to itself, so decoding continues after one. A ZorvaError ends the run
// quietly, while any other exception escapes and is reported as a crash.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Event names come first, member names and word values second. The views point into string
    // literals, so the lists can outlive a run.
    static const fuzz::Vocabulary vocabulary{
        fuzz::wordList("message_start content_block_start content_block_delta content_block_stop "
                       "message_delta message_stop error ping"),
        fuzz::wordList(
            "authentication_error billing_error cache_creation_input_tokens "
            "cache_read_input_tokens content_block data delta end_turn error id index input "
            "input_json_delta input_tokens invalid_request_error max_tokens message model "
            "model_context_window_exceeded name not_found_error output_tokens "
            "output_tokens_details overloaded_error partial_json pause_turn permission_error "
            "rate_limit_error redacted_thinking refusal request_too_large signature "
            "signature_delta stop_reason stop_sequence text text_delta thinking thinking_delta "
            "thinking_tokens timeout_error tool_use type usage")};
    providers::AnthropicStreamDecoder decoder("fuzz-model", "fuzz");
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
