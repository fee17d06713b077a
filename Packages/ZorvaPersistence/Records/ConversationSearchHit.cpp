/*
 * Compares and hashes search hits over the same four fields; a field added to one must go into the
 * other, or equal hits could hash differently.
 */
#include "ZorvaPersistence/Records/ConversationSearchHit.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"

namespace zorva::persistence {

bool operator==(const ConversationSearchHit &a, const ConversationSearchHit &b) {
    return a.conversation == b.conversation && core::equalText(a.messageID, b.messageID) &&
           core::equalText(a.snippet, b.snippet) && a.matchedTitle == b.matchedTitle;
}

// Starts from the conversation's hash and mixes the rest into it.
std::size_t ConversationSearchHit::hash() const {
    std::size_t seed = conversation.hash();
    core::hashText(seed, messageID);
    core::hashText(seed, snippet);
    core::hashField(seed, matchedTitle);
    return seed;
}

} // namespace zorva::persistence
