/*
 * Changes which branch of a conversation's message tree is in use, and adds or removes branches.
 * Editing and regenerating leave the old message in place and put a new one beside it under the
 * same parent. Selecting and deleting work on the conversation's activeLeafID, the end of the
 * branch in use, and find its new value by descending to the newest leaf. The functions that take
 * a store do their database work in one write, so a failed check leaves the tree as it was.
 */
#include "ZorvaPersistence/Messages/BranchEditing.hpp"

#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/LiveAnswers.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Support/MeasuredDeletion.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {
namespace {

// The message and its descendants. UNION, not UNION ALL: a parent cycle in a damaged database
// ends the recursion instead of running it forever.
constexpr std::string_view subtreeCTE =
    "WITH RECURSIVE sub(id) AS (SELECT ? UNION SELECT m.id FROM message m JOIN sub ON m.parentID "
    "= sub.id)";

} // namespace

MessageRecord editAndResend(const ZorvaStore &store, std::string_view messageID,
                            std::string newText, const std::vector<AttachmentDraft> &attachments,
                            KeepAttachments keepAttachments, core::Date at) {
    const BlobDirectory blobs = store.blobs();
    // The overload on a Database does the work, so that a caller already inside a write can use it
    // without opening a second one.
    return store.write([&](Database &db) {
        return editAndResend(db, blobs, messageID, std::move(newText), attachments, keepAttachments,
                             at);
    });
}

MessageRecord editAndResend(Database &db, const BlobDirectory &blobs, std::string_view messageID,
                            std::string newText, const std::vector<AttachmentDraft> &attachments,
                            KeepAttachments keepAttachments, core::Date at) {
    const MessageRecord edited = requireMessage(db, messageID);
    if (edited.role != core::PromptMessage::Role::user) {
        throw ZorvaStoreError::invalidOperation("Only a user message can be edited and resent.");
    }
    // The parent is that of the edited message, not the edited message itself. Editing Q2 below A1
    // puts the new question below A1 too, and Q2 keeps its own answers.
    MessageRecord message =
        newMessage(edited.conversationID, edited.parentID, core::PromptMessage::Role::user, at);
    message.completion.text = std::move(newText);
    // The message goes in before the copies, so that they refer to a row that exists.
    add(db, message, attachments, blobs);
    if (keepAttachments == KeepAttachments::yes) {
        for (AttachmentRecord copy : records::fetchAll<AttachmentRecord>(
                 db, "SELECT * FROM attachment WHERE messageID = ? ORDER BY createdAt, id",
                 {edited.id})) {
            // Only the id and the owning message change. The other fields carry over, createdAt
            // among them, so the copies keep the originals' order, except that the new ids decide
            // between equal times.
            copy.id = core::UUID::random().uuidString();
            copy.messageID = message.id;
            records::insert(db, copy);
        }
    }
    return message;
}

MessageRecord regenerate(const ZorvaStore &store, std::string_view assistantMessageID,
                         const std::optional<core::ModelRef> &model, core::Date at) {
    const BlobDirectory blobs = store.blobs();
    // The write runs inside begin(), not around it, so an error from any part of the write, the
    // checks included, also takes the id out of the live set again.
    return store.liveAnswers().begin(core::UUID::random().uuidString(), [&](const std::string &id) {
        return store.write([&](Database &db) {
            const MessageRecord answer = requireMessage(db, assistantMessageID);
            if (answer.role != core::PromptMessage::Role::assistant) {
                throw ZorvaStoreError::invalidOperation(
                    "Only an assistant message can be regenerated.");
            }
            // Needed for its model, the last choice when neither the caller nor the old answer
            // names one.
            const ConversationRecord conversation = requireConversation(db, answer.conversationID);
            MessageRecord message = newMessage(answer.conversationID, answer.parentID,
                                               core::PromptMessage::Role::assistant, at);
            // The row must carry the id that begin() made live; under another id the new answer
            // would not count as live.
            message.id = id;
            message.completion.status = MessageStatus::streaming;
            message.model = model ? *model : answer.model.value_or(conversation.model);
            add(db, message, {}, blobs);
            return message;
        });
    });
}

std::string selectBranch(const ZorvaStore &store, std::string_view messageID) {
    return store.write([&](Database &db) {
        const MessageRecord selected = requireMessage(db, messageID);
        // Starts at the chosen message and takes the newest child at each step. With children
        // created at 10 and 20 it follows the one of 20; a message without children is its own
        // leaf.
        std::string leaf = deepestLeaf(db, selected.id);
        db.execute("UPDATE conversation SET activeLeafID = ? WHERE id = ?",
                   {leaf, selected.conversationID});
        return leaf;
    });
}

bool toggleBookmark(const ZorvaStore &store, std::string_view messageID) {
    return store.write([&](Database &db) {
        // Turns 0 into 1 and 1 into 0 within the database. An unknown id changes no row, and the
        // SELECT below then finds nothing, which becomes notFound.
        db.execute("UPDATE message SET bookmarked = 1 - bookmarked WHERE id = ?",
                   {std::string(messageID)});
        const auto state = db.fetchValue<bool>("SELECT bookmarked FROM message WHERE id = ?",
                                               {std::string(messageID)});
        if (!state) {
            throw ZorvaStoreError::notFound("This message");
        }
        return *state;
    });
}

DeletionResult deleteMessageSubtree(const ZorvaStore &store, std::string_view messageID) {
    return store.write([&](Database &db) {
        const MessageRecord deleted = requireMessage(db, messageID);
        return measuredDeletion(db, store.blobs(), [&](Database &) {
            // The leaf is read and tested before the deletion, because afterwards the subtree can
            // no longer be walked.
            const auto leaf = db.fetchValue<std::string>(
                "SELECT activeLeafID FROM conversation WHERE id = ?", {deleted.conversationID});
            bool leafInside = false;
            if (leaf) {
                // The first argument fills the placeholder in the subtree clause, the second the
                // one in EXISTS.
                leafInside =
                    db.fetchValue<bool>(std::string(subtreeCTE) +
                                            " SELECT EXISTS(SELECT 1 FROM sub WHERE id = ?)",
                                        {deleted.id, *leaf})
                        .value_or(false);
            }
            db.execute(std::string(subtreeCTE) +
                           " DELETE FROM message WHERE id IN (SELECT id FROM sub)",
                       {deleted.id});
            // Taken before the leaf is updated below, so that the count is that of the deletion.
            const std::int64_t rows = db.changesCount();
            if (leafInside) {
                std::optional<std::string> newLeaf;
                // The deleted rows are gone by now, so the descent can only end on a remaining
                // message. If Q1 has answers A1 and A2 and the active A2 is deleted, the search
                // from Q1 ends at or below A1.
                if (deleted.parentID) {
                    newLeaf = deepestLeaf(db, *deleted.parentID);
                } else if (const auto root = db.fetchValue<std::string>(
                               "SELECT id FROM message WHERE conversationID = ? AND parentID IS "
                               "NULL ORDER BY createdAt DESC, id DESC LIMIT 1",
                               {deleted.conversationID})) {
                    newLeaf = deepestLeaf(db, *root);
                }
                // When no root remains, `newLeaf` is empty and the conversation is left without an
                // active leaf.
                db.execute("UPDATE conversation SET activeLeafID = ? WHERE id = ?",
                           {newLeaf, deleted.conversationID});
            }
            return rows;
        });
    });
}

} // namespace zorva::persistence
