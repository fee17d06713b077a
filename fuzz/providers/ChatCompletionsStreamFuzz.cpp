// A Chat Completions answer read by each vendor's dialect: streamed chunks, or one plain JSON
// completion; the decoder fails only with a ZorvaError and gives its closing events once.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaProviders/CerebrasProvider/CerebrasProvider.hpp"
#include "ZorvaProviders/ChatCompletions/ChatCompletionsStreamDecoder.hpp"
#include "ZorvaProviders/DeepInfraProvider/DeepInfraProvider.hpp"
#include "ZorvaProviders/DeepSeekProvider/DeepSeekProvider.hpp"
#include "ZorvaProviders/MistralProvider/MistralProvider.hpp"
#include "ZorvaProviders/MoonshotProvider/MoonshotProvider.hpp"
#include "ZorvaProviders/OpenAICompatibleProvider/OpenAICompatibleProvider.hpp"
#include "ZorvaProviders/OpenRouterProvider/OpenRouterProvider.hpp"
#include "providers/StreamFrames.hpp"

#include <cstddef>
#include <cstdint>

using namespace zorva;
using providers::ChatCompletionsDialect;

namespace {

// Feeds one body to a decoder set up with the replay setting of one of seven providers, then
// closes the answer by hand. The events are read first; only when the decoder saw none is the
// whole body tried as a single JSON document. A closing call follows if a finish reason or such a
// document arrived, and a second closing call must give nothing. The choice wraps around, so a
// byte of 9 gives 9 % 7 = 2 and picks Cerebras.
ChatCompletionsDialect::Replay replay(std::uint8_t choice) {
    switch (choice % 7) {
    case 0:
        return providers::OpenAICompatibleProvider::dialect().replay;
    case 1:
        return providers::DeepSeekProvider::dialect().replay;
    case 2:
        return providers::CerebrasProvider::dialect().replay;
    case 3:
        return providers::MoonshotProvider::dialect().replay;
    case 4:
        return providers::MistralProvider::dialect().replay;
    case 5:
        return providers::OpenRouterProvider::dialect().replay;
    default:
        return providers::DeepInfraProvider::dialect().replay;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // With no event names, built frames carry no event line and no leading "type" member.
    static const fuzz::Vocabulary vocabulary{
        {},
        fuzz::wordList(
            "arguments cache_write_tokens cached_tokens call_ choices code completion_tokens "
            "completion_tokens_details content content_filter context_length cost data delta "
            "end_turn eos error finish_reason function function_call id index invalid length "
            "max_tokens message model name overloaded prompt_cache_hit_tokens prompt_tokens "
            "prompt_tokens_details provider rate_limit reasoning reasoning_content "
            "reasoning_details reasoning_tokens refusal status stop stop_sequence summary text "
            "thinking tool_calls type unavailable usage signature format reasoning.text "
            "reasoning.summary reasoning.encrypted tool_call_id object chat.completion.chunk "
            "tool_call")};
    // The last byte is read without being removed, so it is still part of the body. An empty input
    // takes choice 0.
    providers::ChatCompletionsStreamDecoder decoder("fuzz-model",
                                                    replay(size > 0 ? data[size - 1] : 0));
    // One check spans streamed, whole and closing events, so their order is judged as that of a
    // single answer.
    fuzz::OrderCheck order;
    const std::string body = fuzz::body(data, size, vocabulary);
    try {
        fuzz::readEvents(body, [&](const core::SSEEvent &event) {
            // Data that is empty after trimming never reaches the decoder.
            const auto text = core::text::trimmed(event.data, core::text::TrimSet::blanks);
            if (!text.empty()) {
                order(decoder.consume(text));
            }
            return !decoder.finished();
        });
        // As the runner ends an answer: a plain completion, or a stream that gave its stop.
        bool ends = decoder.finishReason().has_value();
        // A decoder that has seen events was given a stream, so its body is not tried again as one
        // document.
        if (!decoder.finished() && !decoder.sawEvents()) {
            if (const auto whole = core::JSONValue::parse(body)) {
                order(decoder.consume(*whole));
                // A whole document counts as ended even if it set no finish reason; otherwise the
                // closing step would be skipped for it.
                ends = true;
            }
        }
        if (!decoder.finished() && ends) {
            order(decoder.finish());
            // The first call's events went to the order check; this one must return an empty list.
            // The trap is no exception, so the catch below cannot hide it.
            if (!decoder.finish().empty()) {
                __builtin_trap();
            }
        }
    } catch (const core::ZorvaError &) {
    }
    return 0;
}
