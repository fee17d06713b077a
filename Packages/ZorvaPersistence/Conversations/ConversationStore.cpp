/*
 * Reads and changes the rows of the conversation table, and derives titles from message text.
 * Functions that take a store open one read or write on it and do their whole job inside, while
 * those that take a Database run within whatever the caller has already opened. Renaming, pinning
 * and archiving pass through one read-change-write routine that protects the identity fields.
 * Copying a conversation gives each message a new id and carries links between rows over through a
 * map from old ids to new ones. Automatic titles take the active path's first non-blank user
 * message and shorten one line of it.
 */
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Support/Characters.hpp"
#include "ZorvaPersistence/Support/MeasuredDeletion.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <unordered_map>

namespace zorva::persistence {
namespace {

// The clause is spliced into the SQL text, so it must stay a fixed literal; values that come from
// callers are bound as parameters instead.
std::string_view filterClause(ConversationFilter filter) {
    switch (filter) {
    case ConversationFilter::active:
        return "WHERE archived = 0";
    case ConversationFilter::archived:
        return "WHERE archived = 1";
    case ConversationFilter::all:
        break;
    }
    return "";
}

// Applied to the first scalar of a character, so CR LF ends a line whether it arrives as one
// character or two: in the second case the extra break only closes an empty line, which is passed
// over.
bool isLineBreak(char32_t c) {
    return (c >= 0x0A && c <= 0x0D) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool isBlank(std::string_view c) {
    return c == " " || c == "\t";
}

// `chars` without the characters of `set` (single ASCII characters) at both ends.
std::pair<std::size_t, std::size_t> trimmedRange(const std::vector<std::string_view> &chars,
                                                 std::size_t begin, std::size_t end,
                                                 std::string_view set) {
    // Only one-byte characters can match, so a marker joined with a combining mark is kept.
    const auto inSet = [&](std::string_view c) {
        return c.size() == 1 && set.find(c.front()) != std::string_view::npos;
    };
    // The range is half-open. If every character is in the set, this loop runs up to the end and
    // the result is an empty range.
    while (begin < end && inSet(chars[begin])) {
        ++begin;
    }
    while (end > begin && inSet(chars[end - 1])) {
        --end;
    }
    return {begin, end};
}

// Collects characters into a line and judges it at each break. For "---", an empty line and "#
// Plan", the first two hold no letter or number, so "# Plan" is returned with its marker still on;
// suggestedTitle strips that.
std::string candidateLine(std::string_view text) {
    std::string line;
    const auto consider = [](std::string_view raw) -> std::optional<std::string> {
        if (raw.empty()) {
            return std::nullopt;
        }
        const std::string_view blanksTrimmed =
            core::text::trimmed(raw, core::text::TrimSet::blanks);
        if (characters::hasLetterOrNumber(blanksTrimmed)) {
            return std::string(blanksTrimmed);
        }
        return std::nullopt;
    };
    for (const std::string_view c : characters::split(text)) {
        if (isLineBreak(characters::firstScalar(c))) {
            if (auto chosen = consider(line)) {
                return *chosen;
            }
            line.clear();
        } else {
            line += c;
        }
    }
    // The last line has no break after it, so it is judged here.
    return consider(line).value_or("");
}

} // namespace

ConversationRecord createConversation(const ZorvaStore &store, std::string title,
                                      const core::ModelRef &model, std::string systemPrompt,
                                      const core::GenerationParameters &parameters,
                                      std::optional<std::int64_t> contextWindowCap,
                                      core::TruncationStrategy truncationStrategy,
                                      bool memoryEnabled, std::optional<std::string> presetID,
                                      std::optional<core::RoutingPreferences> routing,
                                      std::optional<std::string> projectID,
                                      std::optional<core::RoutingMode> routingMode, core::Date at) {
    ConversationRecord record(core::UUID::random().uuidString(), std::move(title), at, at, false,
                              false, model, std::move(systemPrompt), parameters, contextWindowCap,
                              truncationStrategy, memoryEnabled, std::move(presetID),
                              std::move(routing), std::nullopt, std::move(projectID), routingMode,
                              std::nullopt, true);
    store.write([&](Database &db) { records::insert(db, record); });
    return record;
}

std::optional<ConversationRecord> conversation(const ZorvaStore &store, std::string_view id) {
    return store.read([&](Database &db) { return conversation(db, id); });
}

std::optional<ConversationRecord> conversation(Database &db, std::string_view id) {
    return records::find<ConversationRecord>(db, id);
}

ConversationRecord requireConversation(Database &db, std::string_view id) {
    auto found = records::find<ConversationRecord>(db, id);
    if (!found) {
        throw ZorvaStoreError::notFound("This conversation");
    }
    return std::move(*found);
}

ConversationRecord updateConversation(const ZorvaStore &store, std::string_view id, Touch touch,
                                      core::Date at,
                                      const std::function<void(ConversationRecord &)> &change) {
    return store.write([&](Database &db) {
        const ConversationRecord stored = requireConversation(db, id);
        // The change works on a copy, so the stored values remain at hand to put back the fields
        // it may not alter. If it throws, the row is never written.
        ConversationRecord updated = stored;
        change(updated);
        // The id must be restored before the write, because the row to update is found by it.
        updated.id = stored.id;
        updated.createdAt = stored.createdAt;
        updated.activeLeafID = stored.activeLeafID;
        if (touch == Touch::yes) {
            updated.updatedAt = at;
        }
        records::updateByID(db, updated);
        return updated;
    });
}

void renameConversation(const ZorvaStore &store, std::string_view id, std::string_view title) {
    // A title of nothing but white space becomes empty, which autoTitleIfNeeded treats as untitled
    // and may fill later.
    const std::string trimmed(core::text::trimmed(title));
    (void)updateConversation(store, id, Touch::no, core::now(),
                             [&](ConversationRecord &record) { record.title = trimmed; });
}

void setConversationPinned(const ZorvaStore &store, std::string_view id, bool pinned) {
    (void)updateConversation(store, id, Touch::no, core::now(),
                             [&](ConversationRecord &record) { record.pinned = pinned; });
}

void setConversationArchived(const ZorvaStore &store, std::string_view id, bool archived) {
    (void)updateConversation(store, id, Touch::no, core::now(), [&](ConversationRecord &record) {
        record.archived = archived;
        // Unarchiving does not bring the pin back, as its earlier value is not kept.
        if (archived) {
            record.pinned = false;
        }
    });
}

std::vector<ConversationRecord> conversations(const ZorvaStore &store, ConversationFilter filter,
                                              std::optional<std::int64_t> limit) {
    const std::string sql = "SELECT * FROM conversation " + std::string(filterClause(filter)) +
                            " ORDER BY pinned DESC, updatedAt DESC, id LIMIT ?";
    return store.read([&](Database &db) {
        // SQLite reads a negative LIMIT as no limit, so one statement serves both cases. A limit
        // of 0 gives no rows.
        return records::fetchAll<ConversationRecord>(db, sql, {limit.value_or(-1)});
    });
}

std::int64_t conversationCount(const ZorvaStore &store, ConversationFilter filter) {
    const std::string sql =
        "SELECT COUNT(*) FROM conversation " + std::string(filterClause(filter));
    return store.read([&](Database &db) { return db.fetchValue<std::int64_t>(sql).value_or(0); });
}

ConversationRecord duplicateConversation(const ZorvaStore &store, std::string_view id,
                                         const std::optional<std::string> &title, core::Date at) {
    return store.write([&](Database &db) {
        const ConversationRecord source = requireConversation(db, id);
        ConversationRecord copy = source;
        copy.id = core::UUID::random().uuidString();
        // A given title wins even when it is empty. Otherwise "Trip" becomes "Trip (copy)", and
        // copying that again gives "Trip (copy) (copy)".
        copy.title = title ? *title : (source.title.empty() ? "" : source.title + " (copy)");
        copy.createdAt = at;
        copy.updatedAt = at;
        copy.pinned = false;
        copy.archived = false;
        // The source's leaf names a message of the source. The new row starts without one and gets
        // its own leaf once the messages have been copied.
        copy.activeLeafID.reset();
        records::insert(db, copy);

        std::unordered_map<std::string, std::string> newIDs;
        // Reading by seq lets a parent enter the map before its replies, which look it up there. A
        // message whose parent has not been met by then becomes a root in the copy.
        for (MessageRecord message :
             fetchMessages(db, "WHERE conversationID = ? ORDER BY seq", {source.id})) {
            std::string newID = core::UUID::random().uuidString();
            newIDs.emplace(message.id, newID);
            message.id = std::move(newID);
            message.conversationID = copy.id;
            if (message.parentID) {
                const auto parent = newIDs.find(*message.parentID);
                message.parentID =
                    parent != newIDs.end() ? std::optional(parent->second) : std::nullopt;
            }
            if (message.completion.status == MessageStatus::streaming) {
                message.completion.status = MessageStatus::stopped;
                message.completion.stopReason = core::StopReason::cancelled;
            }
            message.insert(db);
        }
        for (AttachmentRecord attachment : records::fetchAll<AttachmentRecord>(
                 db,
                 "SELECT a.* FROM attachment a JOIN message m ON m.id = a.messageID WHERE "
                 "m.conversationID = ? ORDER BY a.createdAt, a.id",
                 {source.id})) {
            const auto owner = newIDs.find(attachment.messageID);
            // Without a copied message to belong to, the attachment is left out.
            if (owner == newIDs.end()) {
                continue;
            }
            attachment.id = core::UUID::random().uuidString();
            attachment.messageID = owner->second;
            records::insert(db, attachment);
        }
        if (source.activeLeafID) {
            if (const auto leaf = newIDs.find(*source.activeLeafID); leaf != newIDs.end()) {
                copy.activeLeafID = leaf->second;
            }
        }
        // The row was inserted without a leaf, so it is set now; the returned record holds the
        // same value. It stays null when the source has no leaf or its leaf was not among the
        // copied messages.
        db.execute("UPDATE conversation SET activeLeafID = ? WHERE id = ?",
                   {copy.activeLeafID, copy.id});
        return copy;
    });
}

DeletionResult deleteConversation(const ZorvaStore &store, std::string_view id) {
    return deleteConversations(store, {std::string(id)});
}

DeletionResult deleteConversations(const ZorvaStore &store, const std::vector<std::string> &ids) {
    return store.write([&](Database &db) {
        return measuredDeletion(db, store.blobs(), [&](Database &) {
            std::int64_t rows = 0;
            for (const auto &id : ids) {
                db.execute("DELETE FROM conversation WHERE id = ?", {id});
                // Added up after each statement, so an id that is unknown or listed twice adds
                // nothing the second time.
                rows += db.changesCount();
            }
            return rows;
        });
    });
}

std::optional<std::string> autoTitleIfNeeded(const ZorvaStore &store,
                                             std::string_view conversationID) {
    return store.write([&](Database &db) { return autoTitleIfNeeded(db, conversationID); });
}

std::optional<std::string> autoTitleIfNeeded(Database &db, std::string_view conversationID) {
    const ConversationRecord record = requireConversation(db, conversationID);
    if (!core::text::trimmed(record.title).empty()) {
        return std::nullopt;
    }
    for (const MessageRecord &message : activePath(db, conversationID, std::nullopt)) {
        if (message.role != core::PromptMessage::Role::user ||
            core::text::trimmed(message.completion.text).empty()) {
            continue;
        }
        std::string title = suggestedTitle(message.completion.text, 60);
        if (title.empty()) {
            return std::nullopt;
        }
        // Writes the title column alone, which leaves updatedAt and the place in the list
        // unchanged.
        db.execute("UPDATE conversation SET title = ? WHERE id = ?", {title, record.id});
        return title;
    }
    return std::nullopt;
}

// Markers go only from the ends of the chosen line: "## **Plan:**  the   trip" becomes "Plan:**
// the trip". Lengths count characters, not bytes, and the ellipsis comes on top of the limit, so a
// cut title can have maxLength + 1 characters.
std::string suggestedTitle(std::string_view text, std::int64_t maxLength) {
    const std::string line = candidateLine(text);
    const auto chars = characters::split(line);
    const auto [begin, end] = trimmedRange(chars, 0, chars.size(), "#>*-`_~ \t");

    std::string collapsed;
    std::string word;
    const auto flush = [&] {
        if (!word.empty()) {
            collapsed += (collapsed.empty() ? "" : " ") + word;
            word.clear();
        }
    };
    for (std::size_t i = begin; i < end; ++i) {
        if (characters::isWhitespace(chars[i])) {
            flush();
        } else {
            word += chars[i];
        }
    }
    // The last word has no white space after it to trigger the flush.
    flush();

    // Raised to at least 1 before the cast, since a negative value would turn into a huge unsigned
    // limit.
    const auto limit = static_cast<std::size_t>(std::max<std::int64_t>(maxLength, 1));
    const auto result = characters::split(collapsed);
    if (result.size() <= limit) {
        return collapsed;
    }
    std::optional<std::size_t> lastSpace;
    for (std::size_t i = 0; i < limit; ++i) {
        if (isBlank(result[i]) && result[i] == " ") {
            lastSpace = i;
        }
    }
    std::size_t cutBegin = 0;
    std::size_t cutEnd = limit;
    // Cutting at a space in the first half would lose too much, so the text is then cut mid-word.
    // With a limit of 10, "Hello, brave world" has its last space at 6, above 5, and gives
    // "Hello…" with the comma trimmed; "Hello brave world" has it at 5 and gives "Hello brav…".
    if (lastSpace && *lastSpace > limit / 2) {
        std::tie(cutBegin, cutEnd) = trimmedRange(result, 0, *lastSpace, " ,;:.-");
    }
    return characters::join(result, cutBegin, cutEnd) + "\u2026";
}

} // namespace zorva::persistence
