/*
 * Short helpers for message tests, one appending a user message at a chosen time and the other
 * turning a string into a plain text attachment.
 */
#pragma once

#include "ConversationTestSupport.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"

namespace zorva::persistence::testing {

inline MessageRecord user(const ZorvaStore &store, const std::string &conversationID,
                          std::string text, double time,
                          std::optional<std::string> parentID = std::nullopt) {
    return appendUserMessage(store, conversationID, std::move(text), {}, parentID, at(time));
}

// The bytes are copied one for one, without a terminating zero.
inline AttachmentDraft draft(std::string name, std::string bytes) {
    return AttachmentDraft(AttachmentKind::file, std::move(name), "text/plain",
                           std::vector<std::uint8_t>(bytes.begin(), bytes.end()), std::nullopt);
}

} // namespace zorva::persistence::testing
