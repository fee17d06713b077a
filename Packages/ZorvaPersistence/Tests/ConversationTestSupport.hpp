/*
 * Supplies ready-made conversation and message rows to the persistence tests. The conversation
 * helper opens its own write and returns the record it inserted, while the helpers that take a
 * Database must be called inside a write the test has opened, so several rows can go into one
 * transaction.
 */
#pragma once

#include "FileStore.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Records/ConversationRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"

#include <string>
#include <vector>

namespace zorva::persistence::testing {

inline core::ModelRef testModel(std::string id = "gpt-test") {
    return core::ModelRef(core::ProviderKind::openAI, std::move(id));
}

// A conversation row with a fresh id, both times `time`.
inline ConversationRecord newConversation(const ZorvaStore &store, double time = 0,
                                          std::string title = "") {
    // The id is random, so repeated calls never collide by design of the test; the title, time and
    // fixed settings may repeat freely.
    ConversationRecord record(
        core::UUID::random().uuidString(), std::move(title), at(time), std::nullopt, false, false,
        testModel(), "", {}, std::nullopt, core::TruncationStrategy::dropOldest, true, std::nullopt,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true);
    store.write([&](Database &db) { records::insert(db, record); });
    return record;
}

inline std::vector<std::string> ids(const std::vector<MessageRecord> &messages) {
    std::vector<std::string> out;
    for (const auto &message : messages) {
        out.push_back(message.id);
    }
    return out;
}

// Inserts a message row directly, with the id and time the test chooses.
inline void insertMessage(Database &db, const std::string &conversationID, const std::string &id,
                          std::optional<std::string> parentID, double time,
                          core::PromptMessage::Role role = core::PromptMessage::Role::user) {
    // Fields not set here keep the record's defaults. The text is derived from the id, so id "a"
    // gives "text of a" and a test can tell rows apart by content.
    MessageRecord message;
    message.id = id;
    message.conversationID = conversationID;
    message.parentID = std::move(parentID);
    message.role = role;
    message.completion.text = "text of " + id;
    message.createdAt = at(time);
    message.updatedAt = at(time);
    message.insert(db);
}

inline void setLeaf(Database &db, const std::string &conversationID,
                    const std::optional<std::string> &leaf) {
    // Writes the column directly, so the updated time stays as it was and nothing here checks that
    // the leaf belongs to the conversation. An unknown conversation id changes no row.
    db.execute("UPDATE conversation SET activeLeafID = ? WHERE id = ?", {leaf, conversationID});
}

} // namespace zorva::persistence::testing
