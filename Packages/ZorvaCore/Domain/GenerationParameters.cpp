/*
 * Turns request settings into JSON and back, and compares and hashes them. toJSON and fromJSON
 * share the same nine key strings, so what one writes the other can find. Equality and hash walk
 * the same nine fields too, which keeps equal settings on equal hashes. A new field therefore has
 * to be added to all four functions.
 */
#include "ZorvaCore/Domain/GenerationParameters.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue GenerationParameters::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("temperature", temperature)
        .set("topP", topP)
        .set("maxOutputTokens", maxOutputTokens)
        .set("reasoning", reasoning)
        .set("seed", seed)
        .set("stop", stop)
        .set("contextLength", contextLength)
        .set("topK", topK)
        .set("repetitionPenalty", repetitionPenalty)
        .finish();
}

GenerationParameters GenerationParameters::fromJSON(const JSONValue &json,
                                                    const CodingOptions &options) {
    const CodingReader in(json, options);
    GenerationParameters out;
    out.temperature = in.optional<double>("temperature");
    out.topP = in.optional<double>("topP");
    out.maxOutputTokens = in.optional<std::int64_t>("maxOutputTokens");
    out.reasoning = in.optional<ReasoningEffort>("reasoning");
    out.seed = in.optional<std::int64_t>("seed");
    // The one key read through required(): the field is a plain vector with no absent state, and
    // an empty list already means no stop sequences.
    out.stop = in.required<std::vector<std::string>>("stop");
    out.contextLength = in.optional<std::int64_t>("contextLength");
    out.topK = in.optional<std::int64_t>("topK");
    out.repetitionPenalty = in.optional<double>("repetitionPenalty");
    return out;
}

bool operator==(const GenerationParameters &a, const GenerationParameters &b) {
    return a.temperature == b.temperature && a.topP == b.topP &&
           a.maxOutputTokens == b.maxOutputTokens && a.reasoning == b.reasoning &&
           a.seed == b.seed && equalText(a.stop, b.stop) && a.contextLength == b.contextLength &&
           a.topK == b.topK && a.repetitionPenalty == b.repetitionPenalty;
}

std::size_t GenerationParameters::hash() const {
    std::size_t h = 0;
    hashField(h, temperature);
    hashField(h, topP);
    hashField(h, maxOutputTokens);
    hashField(h, reasoning);
    hashField(h, seed);
    // Has to stay paired with equalText in operator==: if the two judged text differently, equal
    // settings could land in different hash buckets.
    hashText(h, stop);
    hashField(h, contextLength);
    hashField(h, topK);
    hashField(h, repetitionPenalty);
    return h;
}

} // namespace zorva::core
