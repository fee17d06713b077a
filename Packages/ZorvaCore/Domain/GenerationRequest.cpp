/*
 * Compares and hashes whole model requests over the same seven fields, leaving the nested parts to
 * their own equality and hash. Text compared with equalText is hashed with hashText; changing one
 * without the other could give equal requests different hashes.
 */
#include "ZorvaCore/Domain/GenerationRequest.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::core {

bool operator==(const GenerationRequest &a, const GenerationRequest &b) {
    return a.model == b.model && equalText(a.system, b.system) && a.messages == b.messages &&
           a.parameters == b.parameters && a.tools == b.tools && a.routing == b.routing &&
           equalText(a.sessionKey, b.sessionKey);
}

std::size_t GenerationRequest::hash() const {
    std::size_t seed = model.hash();
    hashText(seed, system);
    hashElements(seed, messages);
    hashCombine(seed, parameters.hash());
    hashElements(seed, tools);
    hashField(seed, routing);
    hashText(seed, sessionKey);
    return seed;
}

} // namespace zorva::core
