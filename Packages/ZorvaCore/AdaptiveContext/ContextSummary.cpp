/*
 * Keeps a stored summary tied to the conversation it was written from. Only the identifier at the
 * last covered position is compared, so messages appended later leave the match intact, while a
 * shortened list or a different message at that position breaks it.
 */
#include "ZorvaCore/AdaptiveContext/ContextSummary.hpp"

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
    // Decoded counts can be negative, so the test for less than 1 must come before the unsigned
    // cast.
    if (coveredCount < 1 || static_cast<std::uint64_t>(coveredCount) > messageIDs.size()) {
        return false;
    }
    // A count of 3 compares the identifier at index 2.
    return messageIDs[static_cast<std::size_t>(coveredCount - 1)] == coveredThroughID;
}

ContextSummary ContextSummary::fromJSON(const JSONValue &json, const CodingOptions &options) {
    return decodeFields(CodingReader(json, options),
                        ContextSummary({}, 0, {}, {}, ModelRef(ProviderKind::openAI, {}), 0));
}

} // namespace zorva::core
