#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

#include <algorithm>

namespace zorva::core {

ContextSummary::ContextSummary(std::string text, std::int64_t coveredCount,
                               std::string coveredThroughID, Date createdAt, ModelRef model,
                               std::int64_t generation)
    : text(std::move(text))
    , coveredCount(std::max<std::int64_t>(coveredCount, 0))
    , coveredThroughID(std::move(coveredThroughID))
    , createdAt(createdAt)
    , model(std::move(model))
    , generation(std::max<std::int64_t>(generation, 0)) {}

bool ContextSummary::describes(const std::vector<std::string> &messageIDs) const {
    if (coveredCount < 1 || static_cast<std::uint64_t>(coveredCount) > messageIDs.size()) {
        return false;
    }
    return messageIDs[static_cast<std::size_t>(coveredCount - 1)] == coveredThroughID;
}

JSONValue ContextSummary::toJSON(const CodingOptions &options) const {
    return CodingWriter(options)
        .set("text", text)
        .set("coveredCount", coveredCount)
        .set("coveredThroughID", coveredThroughID)
        .set("createdAt", createdAt)
        .set("model", model)
        .set("generation", generation)
        .finish();
}

ContextSummary ContextSummary::fromJSON(const JSONValue &json, const CodingOptions &options) {
    const CodingReader in(json, options);
    ContextSummary summary(in.required<std::string>("text"), 0,
                           in.required<std::string>("coveredThroughID"),
                           in.required<Date>("createdAt"), in.required<ModelRef>("model"), 0);
    summary.coveredCount = in.required<std::int64_t>("coveredCount");
    summary.generation = in.required<std::int64_t>("generation");
    return summary;
}

bool operator==(const ContextSummary &a, const ContextSummary &b) {
    return equalText(a.text, b.text) && a.coveredCount == b.coveredCount &&
           equalText(a.coveredThroughID, b.coveredThroughID) && a.createdAt == b.createdAt &&
           a.model == b.model && a.generation == b.generation;
}

std::size_t ContextSummary::hash() const {
    std::size_t seed = 0;
    hashText(seed, text);
    hashField(seed, coveredCount);
    hashText(seed, coveredThroughID);
    hashField(seed, createdAt.time_since_epoch().count());
    hashField(seed, model);
    hashField(seed, generation);
    return seed;
}

} // namespace zorva::core
