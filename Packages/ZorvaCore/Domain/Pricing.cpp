/*
 * Reads and writes model prices as JSON, and compares and hashes them. The two base prices and the
 * date are required on reading, while the cache prices and the source address may be absent.
 */
#include "ZorvaCore/Domain/Pricing.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue Pricing::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("inputPerMTok", inputPerMTok)
        .set("outputPerMTok", outputPerMTok)
        .set("cachedInputPerMTok", cachedInputPerMTok)
        .set("cacheWritePerMTok", cacheWritePerMTok)
        .set("asOf", asOf)
        .set("sourceURL", sourceURL)
        .finish();
}

Pricing Pricing::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    Pricing out;
    // Required because a new Pricing starts both base prices at 0, which isFree() takes as costing
    // nothing.
    out.inputPerMTok = in.required<double>("inputPerMTok");
    out.outputPerMTok = in.required<double>("outputPerMTok");
    out.cachedInputPerMTok = in.optional<double>("cachedInputPerMTok");
    out.cacheWritePerMTok = in.optional<double>("cacheWritePerMTok");
    out.asOf = in.required<std::string>("asOf");
    out.sourceURL = in.optional<std::string>("sourceURL");
    return out;
}

// Prices are compared exactly, without tolerance, and an absent cache price differs from one of 0.
// A NaN price makes a value unequal even to itself.
bool operator==(const Pricing &a, const Pricing &b) {
    return a.inputPerMTok == b.inputPerMTok && a.outputPerMTok == b.outputPerMTok &&
           a.cachedInputPerMTok == b.cachedInputPerMTok &&
           a.cacheWritePerMTok == b.cacheWritePerMTok && equalText(a.asOf, b.asOf) &&
           equalText(a.sourceURL, b.sourceURL);
}

std::size_t Pricing::hash() const {
    std::size_t seed = 0;
    // 0.0 and -0.0 compare equal above, so they must hash alike here too.
    hashField(seed, inputPerMTok);
    hashField(seed, outputPerMTok);
    hashField(seed, cachedInputPerMTok);
    hashField(seed, cacheWritePerMTok);
    hashText(seed, asOf);
    hashText(seed, sourceURL);
    return seed;
}

} // namespace zorva::core
