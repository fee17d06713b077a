/*
 * Maps a ModelInfo to and from JSON, and defines its equality and hash over the same eleven
 * members. The nested reference, source and pricing bring their own conversion, comparison and
 * hashing. A new member has to be added to the writer, the reader and the comparison, or it is
 * lost or ignored there.
 */
#include "ZorvaCore/Domain/ModelInfo.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

JSONValue ModelInfo::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("ref", ref)
        .set("displayName", displayName)
        .set("summary", summary)
        .set("contextLength", contextLength)
        .set("maxOutputTokens", maxOutputTokens)
        .set("capabilities", capabilities)
        .set("source", source)
        .set("pricing", pricing)
        .set("supportedParameters", supportedParameters)
        .set("vendor", vendor)
        .set("createdAt", createdAt)
        .finish();
}

ModelInfo ModelInfo::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    // The parts are read into locals first because ModelRef and MetadataSource have no public
    // default constructor, so an empty ModelInfo cannot be made and then filled.
    auto ref = in.required<ModelRef>("ref");
    auto displayName = in.required<std::string>("displayName");
    auto summary = in.optional<std::string>("summary");
    const auto contextLength = in.optional<std::int64_t>("contextLength");
    const auto maxOutputTokens = in.optional<std::int64_t>("maxOutputTokens");
    auto capabilities = in.required<std::set<Capability>>("capabilities");
    auto source = in.required<MetadataSource>("source");
    auto pricing = in.optional<Pricing>("pricing");
    auto supportedParameters = in.optional<std::set<std::string>>("supportedParameters");
    auto vendor = in.optional<std::string>("vendor");
    const auto createdAt = in.optional<Date>("createdAt");
    // The values are matched by position and must follow the declaration order in the struct.
    // Swapping contextLength with maxOutputTokens, or summary with vendor, would still compile,
    // since their types are the same.
    return ModelInfo{std::move(ref),
                     std::move(displayName),
                     std::move(summary),
                     contextLength,
                     maxOutputTokens,
                     std::move(capabilities),
                     std::move(source),
                     std::move(pricing),
                     std::move(supportedParameters),
                     std::move(vendor),
                     createdAt};
}

bool operator==(const ModelInfo &a, const ModelInfo &b) {
    return a.ref == b.ref && equalText(a.displayName, b.displayName) &&
           equalText(a.summary, b.summary) && a.contextLength == b.contextLength &&
           a.maxOutputTokens == b.maxOutputTokens && a.capabilities == b.capabilities &&
           a.source == b.source && a.pricing == b.pricing &&
           equalText(a.supportedParameters, b.supportedParameters) &&
           equalText(a.vendor, b.vendor) && a.createdAt == b.createdAt;
}

// The order of the steps is part of the result if the combining helpers depend on order, so hashes
// should be compared only between values hashed by the same code.
std::size_t ModelInfo::hash() const {
    std::size_t seed = ref.hash();
    hashText(seed, displayName);
    hashText(seed, summary);
    hashField(seed, contextLength);
    hashField(seed, maxOutputTokens);
    hashElements(seed, capabilities);
    hashCombine(seed, source.hash());
    hashField(seed, pricing);
    hashText(seed, supportedParameters);
    hashText(seed, vendor);
    // Adding 1 keeps an absent date apart from the epoch: where std::hash maps 0 to 0, a count of
    // 0 contributes 1 and no date contributes 0.
    hashCombine(seed,
                createdAt ? std::hash<Date::rep>{}(createdAt->time_since_epoch().count()) + 1 : 0);
    return seed;
}

} // namespace zorva::core
