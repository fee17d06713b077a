// A streamed Gemini answer, its call signatures kept in a store of the run's own: the decoder
// fails only with a ZorvaError, and the store stays within its capacity.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaProviders/GeminiProvider/GeminiStreamDecoder.hpp"
#include "ZorvaProviders/GeminiProvider/ThoughtSignatureStore.hpp"
#include "providers/StreamFrames.hpp"

#include <cstddef>
#include <cstdint>

using namespace zorva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    static const fuzz::Vocabulary vocabulary{
        {},
        fuzz::wordList(
            "MAX_TOKENS STOP args blockReason cachedContentTokenCount candidates "
            "candidatesTokenCount code content error finishReason functionCall id modelVersion "
            "name parts promptFeedback promptTokenCount responseId text thought thoughtSignature "
            "thoughtsTokenCount usageMetadata message status SAFETY RECITATION "
            "MALFORMED_FUNCTION_CALL role model totalTokenCount")};
    providers::ThoughtSignatureStore signatures;
    providers::GeminiStreamDecoder decoder("fuzz-model", signatures, "fuzz");
    fuzz::OrderCheck order;
    try {
        fuzz::readEvents(fuzz::body(data, size, vocabulary), [&](const core::SSEEvent &event) {
            order(decoder.consume(event.data));
            return !decoder.finished();
        });
    } catch (const core::ZorvaError &) {
    }
    if (signatures.count() > providers::ThoughtSignatureStore::capacity) {
        __builtin_trap();
    }
    return 0;
}
