#include "ZorvaPersistence/Records/UsageAggregate.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <stdexcept>

namespace zorva::persistence {

std::int64_t UsageAggregate::totalTokens() const {
    std::int64_t total = 0;
    if (__builtin_add_overflow(inputTokens, outputTokens, &total)) {
        throw std::overflow_error("Token total beyond the 64-bit range.");
    }
    return total;
}

core::JSONValue UsageAggregate::toJSON(const core::CodingOptions &options) const {
    return core::CodingWriter(options)
        .set("key", key)
        .set("label", label)
        .set("requests", requests)
        .set("inputTokens", inputTokens)
        .set("outputTokens", outputTokens)
        .set("cachedInputTokens", cachedInputTokens)
        .set("reasoningTokens", reasoningTokens)
        .set("costUSD", costUSD)
        .set("unpricedRequests", unpricedRequests)
        .finish();
}

UsageAggregate UsageAggregate::fromJSON(const core::JSONValue &json,
                                        const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    UsageAggregate out;
    out.key = in.required<std::string>("key");
    out.label = in.required<std::string>("label");
    out.requests = in.required<std::int64_t>("requests");
    out.inputTokens = in.required<std::int64_t>("inputTokens");
    out.outputTokens = in.required<std::int64_t>("outputTokens");
    out.cachedInputTokens = in.required<std::int64_t>("cachedInputTokens");
    out.reasoningTokens = in.required<std::int64_t>("reasoningTokens");
    out.costUSD = in.required<double>("costUSD");
    out.unpricedRequests = in.required<std::int64_t>("unpricedRequests");
    return out;
}

bool operator==(const UsageAggregate &a, const UsageAggregate &b) {
    return core::equalText(a.key, b.key) && core::equalText(a.label, b.label) &&
           a.requests == b.requests && a.inputTokens == b.inputTokens &&
           a.outputTokens == b.outputTokens && a.cachedInputTokens == b.cachedInputTokens &&
           a.reasoningTokens == b.reasoningTokens && a.costUSD == b.costUSD &&
           a.unpricedRequests == b.unpricedRequests;
}

std::size_t UsageAggregate::hash() const {
    std::size_t seed = 0;
    core::hashText(seed, key);
    core::hashText(seed, label);
    core::hashField(seed, requests);
    core::hashField(seed, inputTokens);
    core::hashField(seed, outputTokens);
    core::hashField(seed, cachedInputTokens);
    core::hashField(seed, reasoningTokens);
    core::hashField(seed, costUSD);
    core::hashField(seed, unpricedRequests);
    return seed;
}

} // namespace zorva::persistence
