/*
 * Gives route candidates their equality and their hash over the same five fields, so that equal
 * candidates land in the same bucket of an unordered container.
 */
#include "ZorvaCore/Router/RouteCandidate.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

bool operator==(const RouteCandidate &a, const RouteCandidate &b) {
    return a.info == b.info && equalText(a.unavailableReason, b.unavailableReason) &&
           a.isFavorite == b.isFavorite && a.recency == b.recency && a.observed == b.observed;
}

} // namespace zorva::core

std::size_t std::hash<zorva::core::RouteCandidate>::operator()(
    const zorva::core::RouteCandidate &value) const noexcept {
    using zorva::core::hashField;
    std::size_t seed = 0;
    hashField(seed, value.info);
    // Goes through hashText because the comparison uses equalText: two spellings that compare
    // equal must also hash equal.
    zorva::core::hashText(seed, value.unavailableReason);
    hashField(seed, value.isFavorite);
    hashField(seed, value.recency);
    hashField(seed, value.observed);
    return seed;
}
