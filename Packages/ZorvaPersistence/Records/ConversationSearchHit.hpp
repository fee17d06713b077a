#pragma once

#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>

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

    static constexpr auto fields() {
        using H = ConversationSearchHit;
        return std::tuple{field("conversation", &H::conversation),
                          field("messageID", &H::messageID), field("snippet", &H::snippet),
                          field("matchedTitle", &H::matchedTitle)};
    }

    friend bool operator==(const ConversationSearchHit &a, const ConversationSearchHit &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::ConversationSearchHit>
    : zorva::core::FieldHash<zorva::persistence::ConversationSearchHit> {};
