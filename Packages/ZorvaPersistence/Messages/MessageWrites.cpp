/*
 * Inserts user, tool and assistant messages into a conversation and carries an assistant answer
 * from its streaming row to its final state. The insertions share one path: the conversation is
 * read, the parent settled, a record built by newMessage() and handed to add(), which also moves
 * the active leaf. The 'streaming' status steers later writes: updateStreaming() and
 * recoverInterruptedMessages() change rows that have it, setMessageText() rows that do not. The
 * store's liveAnswers() set spans an answer from its beginning to the end of
 * finalizeAssistantMessage(), which is how recovery tells running answers from abandoned ones.
 */
#include "ZorvaPersistence/Messages/MessageWrites.hpp"

#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/LiveAnswers.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

namespace zorva::persistence {

// The leaf is taken from the record as passed in, so the caller must have read it in the same
// transaction, or the new message could hang under an outdated leaf. A conversation without a leaf
// yields nullopt, which makes the message a root.
std::optional<std::string> resolveParent(Database &db, const ConversationRecord &conversation,
                                         const std::optional<std::string> &parentID) {
    if (!parentID) {
        return conversation.activeLeafID;
    }
    const MessageRecord parent = requireMessage(db, *parentID);
    // The tree is walked by parentID, so a parent from another conversation would join the two
    // histories in one path.
    if (parent.conversationID != conversation.id) {
        throw ZorvaStoreError::invalidOperation(
            "A message can only follow a message of the same conversation.");
    }
    return parentID;
}

// The message row goes in before the attachment rows that carry its id, and the leaf moves last,
// once the row it names exists. The steps rely on the caller's transaction to take effect
// together.
void add(Database &db, const MessageRecord &message,
         const std::vector<AttachmentDraft> &attachments, const BlobDirectory &blobs) {
    message.insert(db);
    for (const AttachmentDraft &draft : attachments) {
        AttachmentRecord attachment;
        // The row keeps the digest returned by store(), not the bytes themselves, so the content
        // has to be stored before the row can be filled.
        attachment.sha256 = blobs.store(draft.data);
        attachment.id = core::UUID::random().uuidString();
        attachment.messageID = message.id;
        attachment.kind = draft.kind;
        attachment.filename = BlobDirectory::displayName(draft.filename);
        attachment.mimeType = BlobDirectory::cleanMIME(draft.mimeType);
        attachment.byteSize = static_cast<std::int64_t>(draft.data.size());
        attachment.extractedText = draft.extractedText;
        // Attachments of one message share its time, so createdAt alone cannot tell their order.
        attachment.createdAt = message.createdAt;
        records::insert(db, attachment);
    }
    // The leaf is replaced unconditionally, while the time takes the larger value: with updatedAt
    // 200, a message created at 150 becomes the leaf and the conversation stays at 200.
    db.execute(
        "UPDATE conversation SET activeLeafID = ?, updatedAt = MAX(updatedAt, ?) WHERE id = ?",
        {message.id, message.createdAt, message.conversationID});
}

MessageRecord newMessage(std::string conversationID, std::optional<std::string> parentID,
                         core::PromptMessage::Role role, core::Date at) {
    MessageRecord message;
    message.id = core::UUID::random().uuidString();
    message.conversationID = std::move(conversationID);
    message.parentID = std::move(parentID);
    message.role = role;
    message.createdAt = at;
    message.updatedAt = at;
    return message;
}

MessageRecord appendUserMessage(const ZorvaStore &store, std::string_view conversationID,
                                std::string text, const std::vector<AttachmentDraft> &attachments,
                                const std::optional<std::string> &parentID, core::Date at) {
    const BlobDirectory blobs = store.blobs();
    return store.write([&](Database &db) {
        return appendUserMessage(db, blobs, conversationID, std::move(text), attachments, parentID,
                                 at);
    });
}

MessageRecord appendUserMessage(Database &db, const BlobDirectory &blobs,
                                std::string_view conversationID, std::string text,
                                const std::vector<AttachmentDraft> &attachments,
                                const std::optional<std::string> &parentID, core::Date at) {
    // Read inside the transaction, so the leaf used as default parent is the current one and a
    // second append follows the first instead of becoming its sibling.
    const ConversationRecord conversation = requireConversation(db, conversationID);
    MessageRecord message = newMessage(conversation.id, resolveParent(db, conversation, parentID),
                                       core::PromptMessage::Role::user, at);
    message.completion.text = std::move(text);
    add(db, message, attachments, blobs);
    return message;
}

MessageRecord appendToolMessage(const ZorvaStore &store, std::string_view conversationID,
                                std::string text, std::string toolCallID, std::string toolName,
                                bool isError, core::Date at) {
    const BlobDirectory blobs = store.blobs();
    return store.write([&](Database &db) {
        const ConversationRecord conversation = requireConversation(db, conversationID);
        // The leaf is used directly, without resolveParent(): a tool result takes no parent from
        // the caller, so there is none to check.
        MessageRecord message = newMessage(conversation.id, conversation.activeLeafID,
                                           core::PromptMessage::Role::tool, at);
        message.completion.text = text;
        message.toolCallID = toolCallID;
        message.toolName = toolName;
        message.toolIsError = isError;
        add(db, message, {}, blobs);
        return message;
    });
}

MessageRecord beginAssistantMessage(const ZorvaStore &store, std::string_view conversationID,
                                    const core::ModelRef &model,
                                    const std::optional<std::string> &parentID, core::Date at,
                                    const std::optional<core::RouteRecord> &route) {
    const BlobDirectory blobs = store.blobs();
    // The id is drawn before the transaction so that it is already live when the streaming row
    // becomes visible. Were it registered after the commit, recoverInterruptedMessages() could run
    // in between and stop an answer that has just begun.
    return store.liveAnswers().begin(core::UUID::random().uuidString(), [&](const std::string &id) {
        return store.write([&](Database &db) {
            return beginAssistantMessage(db, blobs, id, conversationID, model, parentID, at, route);
        });
    });
}

MessageRecord beginAssistantMessage(Database &db, const BlobDirectory &blobs, std::string id,
                                    std::string_view conversationID, const core::ModelRef &model,
                                    const std::optional<std::string> &parentID, core::Date at,
                                    const std::optional<core::RouteRecord> &route) {
    const ConversationRecord conversation = requireConversation(db, conversationID);
    MessageRecord message = newMessage(conversation.id, resolveParent(db, conversation, parentID),
                                       core::PromptMessage::Role::assistant, at);
    // Replaces the random id from newMessage() with the one the caller made live. This must come
    // before add(), which writes the id into the row and into the conversation's leaf.
    message.id = std::move(id);
    message.completion.status = MessageStatus::streaming;
    message.completion.route = route;
    message.model = model;
    add(db, message, {}, blobs);
    return message;
}

// The status condition makes a late update harmless: once the answer is finalised or stopped, the
// statement matches no row and the final text stays. Nothing is reported in that case, nor for an
// unknown id. The conversation's updatedAt does not move with these partial texts.
void updateStreaming(const ZorvaStore &store, std::string_view id, std::string_view text,
                     std::string_view reasoning, core::Date at) {
    store.write([&](Database &db) {
        db.execute("UPDATE message SET text = ?, reasoning = ?, updatedAt = ? WHERE id = ? AND "
                   "status = 'streaming'",
                   {std::string(text), std::string(reasoning), at, std::string(id)});
    });
}

MessageRecord finalizeAssistantMessage(const ZorvaStore &store, std::string_view id,
                                       const MessageCompletion &completion, RecordUsage recordUsage,
                                       core::Date at) {
    // Declared ahead of the write, so its destructor runs after the transaction has ended, by
    // return or by exception. Erasing the id earlier would leave a moment in which the row still
    // reads as streaming but no longer counts as live, and recovery could stop it.
    struct Forget {
        const ZorvaStore &store;
        std::string_view id;
        ~Forget() { store.liveAnswers().erase(id); }
    } forget{store, id};
    return store.write([&](Database &db) {
        // Found in this transaction first: the row update reports no missing row.
        MessageRecord message = requireMessage(db, id);
        if (message.role != core::PromptMessage::Role::assistant) {
            throw ZorvaStoreError::invalidOperation("Only an assistant message can be finalized.");
        }
        // Saved before the completion is overwritten: a completion without a route keeps the one
        // already stored with the message, such as that given at the beginning, and one with a
        // route replaces it.
        std::optional<core::RouteRecord> route = message.completion.route;
        message.completion = completion;
        if (!completion.route) {
            message.completion.route = std::move(route);
        }
        // A finalised row must not stay streaming, or later updates could still rewrite it and
        // recovery would mark it stopped. A completion that still says streaming is therefore
        // stored as complete; other statuses are kept as given.
        if (completion.status == MessageStatus::streaming) {
            message.completion.status = MessageStatus::complete;
        }
        message.updatedAt = at;
        message.update(db);
        db.execute("UPDATE conversation SET updatedAt = MAX(updatedAt, ?) WHERE id = ?",
                   {at, message.conversationID});
        // The usage row of an answer bears the answer's id: finalised again, an answer that was
        // paid for once records nothing more.
        if (recordUsage == RecordUsage::yes && message.model &&
            (completion.usage || completion.cost) &&
            !db.fetchValue<std::int64_t>("SELECT 1 FROM usage WHERE id = ?", {message.id})) {
            // Either figure is enough: a completion with a cost but no usage still gets a row. One
            // with neither, or a message without a model, gets none even when recording was asked
            // for.
            records::insert(db, UsageRecord(message.id, at, *message.model, completion.usage,
                                            completion.cost, UsageOrigin::conversation,
                                            message.conversationID));
        }
        return message;
    });
}

std::int64_t recoverInterruptedMessages(const ZorvaStore &store, core::Date at) {
    return store.write([&](Database &db) {
        // Read inside the transaction: an answer begun later is not streaming yet here, and one
        // whose finalisation was tried since is already out of the set.
        const std::vector<std::string> live = store.liveAnswers().ids();
        // The arguments follow the order of the placeholders: the time first, then the live ids.
        // Two live ids extend the statement with " AND id NOT IN (?,?)"; with none the clause is
        // left out and each streaming row is stopped.
        std::string sql = "UPDATE message SET status = 'stopped', stopReason = 'cancelled', "
                          "updatedAt = ? WHERE status = 'streaming'";
        StatementArguments arguments{at};
        if (!live.empty()) {
            sql += " AND id NOT IN (";
            for (std::size_t i = 0; i < live.size(); ++i) {
                sql += i == 0 ? "?" : ",?";
                arguments.append(live[i]);
            }
            sql += ")";
        }
        db.execute(sql, arguments);
        // Read on the same connection right after the update, before another statement could
        // replace the count.
        return db.changesCount();
    });
}

// A streaming row is left out because updateStreaming() replaces its whole text and would undo the
// edit. An unknown id or a streaming message changes nothing and raises no error. The
// conversation's updatedAt is not touched.
void setMessageText(const ZorvaStore &store, std::string_view id, std::string_view text,
                    core::Date at) {
    store.write([&](Database &db) {
        db.execute("UPDATE message SET text = ?, updatedAt = ? WHERE id = ? AND status <> "
                   "'streaming'",
                   {std::string(text), at, std::string(id)});
    });
}

} // namespace zorva::persistence
