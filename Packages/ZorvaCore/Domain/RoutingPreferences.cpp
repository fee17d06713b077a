/*
 * Converts routing preferences to and from a JSON object and gives them equality and a hash. The
 * writer and the reader use the same four key strings, so a key has to change in both together.
 */
#include "ZorvaCore/Domain/RoutingPreferences.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue RoutingPreferences::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("providerOrder", providerOrder)
        .set("allowFallbacks", allowFallbacks)
        .set("denyDataCollection", denyDataCollection)
        .set("fallbackModels", fallbackModels)
        .finish();
}

RoutingPreferences RoutingPreferences::fromJSON(const JSONValue &json,
                                                const CodingOptions &options) {
    const CodingReader in(json, options);
    RoutingPreferences out;
    // These start from a default-constructed value, but each of the four fields is then assigned
    // from the JSON.
    out.providerOrder = in.required<std::vector<std::string>>("providerOrder");
    out.allowFallbacks = in.required<bool>("allowFallbacks");
    out.denyDataCollection = in.required<bool>("denyDataCollection");
    out.fallbackModels = in.required<std::vector<std::string>>("fallbackModels");
    return out;
}

bool operator==(const RoutingPreferences &a, const RoutingPreferences &b) {
    return equalText(a.providerOrder, b.providerOrder) && a.allowFallbacks == b.allowFallbacks &&
           a.denyDataCollection == b.denyDataCollection &&
           equalText(a.fallbackModels, b.fallbackModels);
}

// Covers the same four fields as operator==, with hashText wherever equality uses equalText.
// Hashing a field that equality ignores would let equal values hash differently.
std::size_t RoutingPreferences::hash() const {
    std::size_t seed = 0;
    hashText(seed, providerOrder);
    hashField(seed, allowFallbacks);
    hashField(seed, denyDataCollection);
    hashText(seed, fallbackModels);
    return seed;
}

} // namespace zorva::core
