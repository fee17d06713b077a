#pragma once

#include "ZorvaPersistence/Records/ConversationRecord.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace zorva::persistence {

// One result of the conversation search. Not stored or serialised.
struct ConversationSearchHit {
    ConversationRecord conversation;
    // The message whose text matched; absent when none did.
    std::optional<std::string> messageID;
    // The excerpt to show.
    std::string snippet;
    bool matchedTitle = false;

    // Hits of one conversation share their identity.
    [[nodiscard]] const std::string &id() const noexcept { return conversation.id; }

    friend bool operator==(const ConversationSearchHit &a, const ConversationSearchHit &b);
    [[nodiscard]] std::size_t hash() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ConversationSearchHit> {
    std::size_t operator()(const zorva::persistence::ConversationSearchHit &hit) const {
        return hit.hash();
    }
};
