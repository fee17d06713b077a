/*
 * Reads a conversation's message tree: the path to a message, children, siblings, branch positions
 * and bookmarks. A path is found by climbing from a message through its parents in recursive SQL,
 * and is returned with the oldest ancestor first; the active path starts that climb at the
 * conversation's activeLeafID. The functions on a Database hold the tree logic and can join a
 * caller's transaction, while those on a store run inside one read. Parents that loop are bounded
 * in the climb and detected in the descent to a leaf, where a repeated message is reported as a
 * damaged database.
 */
#include "ZorvaPersistence/Messages/MessageTree.hpp"

#include "ZorvaPersistence/Records/MessagePromptRow.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <algorithm>
#include <functional>
#include <numeric>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace zorva::persistence {
namespace {

// Each message with its distance from the last one, in no promised order: the caller puts
// them in order, which spares SQLite a sort of every row's full text. The walk carries each
// row's key, so the rows are read by key rather than looked up by id a second time.
std::string pathSQL(const std::string &selection) {
    // With a limit of 2, Q2 has depth 0 and its parent A1 depth 1; there 1 + 1 < 2 fails and the
    // climb ends. The depth makes each row of a loop different, so UNION would not end it either:
    // the bound is what does.
    return "WITH RECURSIVE path(seq, parentID, depth) AS (\n"
           "  SELECT seq, parentID, 0 FROM message WHERE id = ?\n"
           "  UNION ALL\n"
           "  SELECT m.seq, m.parentID, path.depth + 1 FROM path JOIN message m ON m.id = "
           "path.parentID\n"
           "  WHERE path.depth + 1 < ?)\n"
           "SELECT " +
           selection + ", path.depth FROM path JOIN message ON message.seq = path.seq";
}

// The walk of pathSQL(), each row read by `read`; the depth follows the selection's columns.
template <class Read>
std::vector<MessageRecord> walkPath(Database &db, const std::string &sql, std::size_t columns,
                                    std::string_view messageID, std::optional<std::int64_t> limit,
                                    Read read) {
    // Columns count from 0, so the number of selected columns is also the index of the depth
    // behind them.
    const int depthColumn = static_cast<int>(columns);
    // A path holds each message once, so it is no longer than the conversation: without a
    // limit, that bounds the walk of a tree whose parents loop.
    const std::int64_t bound =
        limit ? *limit
              : std::min(maxPathDepth,
                         db.fetchValue<std::int64_t>(
                               "SELECT count(*) + 1 FROM message WHERE conversationID = "
                               "(SELECT conversationID FROM message WHERE id = ?)",
                               {std::string(messageID)})
                             .value_or(1));
    // Records are large: they go straight into the result and are put in order there.
    std::vector<MessageRecord> path;
    // Runs parallel to `path`: entry i is the depth of message i, so both must be filled and
    // reversed together.
    std::vector<std::int64_t> depths;
    std::unordered_set<std::string> seen;
    db.forEachRow(sql, {std::string(messageID), bound}, [&](const Row &row) {
        depths.push_back(row.get<std::int64_t>(depthColumn));
        path.push_back(read(row));
        // The one extra row in the default bound brings a loop to light. A conversation of 3
        // messages allows 4 rows, and among 4 rows from 3 messages one id must repeat. Under a
        // given limit shorter than the loop, the walk ends before a repeat and nothing is thrown.
        if (!seen.insert(path.back().id).second) {
            throw ZorvaStoreError::damagedDatabase("The message tree holds a cycle.");
        }
    });
    // The walk's own order, nearest first, is the usual one: reversed, it is the path's.
    std::ranges::reverse(path);
    std::ranges::reverse(depths);
    // Depths such as 2, 1, 0 mean that the oldest ancestor is already first and the message itself
    // last.
    if (std::ranges::is_sorted(depths, std::ranges::greater{})) {
        return path;
    }
    // Sorts indices instead of the large records. Depths 1, 2, 0 give the order 1, 0, 2, and each
    // record is then moved just once.
    std::vector<std::size_t> order(path.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::ranges::sort(order, [&](std::size_t a, std::size_t b) { return depths[a] > depths[b]; });
    std::vector<MessageRecord> sorted;
    sorted.reserve(path.size());
    for (const std::size_t i : order) {
        sorted.push_back(std::move(path[i]));
    }
    return sorted;
}

std::optional<std::string> activeLeaf(Database &db, std::string_view conversationID) {
    return db.fetchValue<std::string>("SELECT activeLeafID FROM conversation WHERE id = ?",
                                      {std::string(conversationID)});
}

// Every message of the conversation in sibling order; one pass, grouped by parent in memory.
constexpr std::string_view branchPositionsSQL =
    "SELECT id, parentID FROM message WHERE conversationID = ? ORDER BY createdAt, id";

} // namespace

std::vector<MessageRecord> fetchMessages(Database &db, std::string_view tail,
                                         const StatementArguments &arguments) {
    // The columns are named by the record's own selection, the one its fromRow reader belongs to.
    // The tail is pasted in as SQL, so values must come through `arguments`.
    std::string sql = "SELECT " + MessageRecord::selection() + " FROM message ";
    sql += tail;
    return db.fetchAll(sql, arguments, [](const Row &row) { return MessageRecord::fromRow(row); });
}

std::vector<MessageRecord> pathToMessage(Database &db, std::string_view messageID,
                                         std::optional<std::int64_t> limit) {
    // Built on the first call and reused afterwards; the initialisation of a local static is
    // thread-safe.
    static const std::string sql = pathSQL(MessageRecord::selection());
    return walkPath(db, sql, MessageRecord::columns.size(), messageID, limit,
                    &MessageRecord::fromRow);
}

std::vector<MessageRecord> activePath(Database &db, std::string_view conversationID,
                                      std::optional<std::int64_t> limit) {
    const auto leaf = activeLeaf(db, conversationID);
    // A conversation without an active leaf has an empty path, not an error.
    if (!leaf) {
        return {};
    }
    return pathToMessage(db, *leaf, limit);
}

std::vector<MessageRecord> activePromptPath(Database &db, std::string_view conversationID) {
    static const std::string sql = pathSQL(messagePromptSelection());
    const auto leaf = activeLeaf(db, conversationID);
    if (!leaf) {
        return {};
    }
    // The column count must belong to the selection in `sql`, because the depth is read directly
    // behind those columns. There is no caller's limit here, so the default bound applies.
    return walkPath(db, sql, messagePromptColumns.size(), *leaf, std::nullopt,
                    &messageFromPromptRow);
}

std::vector<MessageRecord> childMessages(Database &db, std::string_view conversationID,
                                         const std::optional<std::string> &parentID) {
    // A parent's id is enough to find its children. Roots have no parent, and `parentID = ?` never
    // matches NULL, so they need a query of their own that names the conversation.
    if (parentID) {
        return fetchMessages(db, "WHERE parentID = ? ORDER BY createdAt, id", {*parentID});
    }
    return fetchMessages(db, "WHERE conversationID = ? AND parentID IS NULL ORDER BY createdAt, id",
                         {std::string(conversationID)});
}

std::string deepestLeaf(Database &db, std::string_view from) {
    std::string current(from);
    // A descent that meets a message again is in a cycle: it fails there, at once.
    std::unordered_set<std::string> visited{current};
    for (std::int64_t depth = 0;; ++depth) {
        auto child = db.fetchValue<std::string>(
            "SELECT id FROM message WHERE parentID = ? ORDER BY createdAt DESC, id DESC LIMIT 1",
            {current});
        if (!child) {
            return current;
        }
        // In a loop A, B, A the second A is refused by the set. The depth check also ends a chain
        // that is too long without repeating: at most maxPathDepth steps down are taken.
        if (depth >= maxPathDepth || !visited.insert(*child).second) {
            throw ZorvaStoreError::damagedDatabase("The message tree holds a cycle.");
        }
        current = std::move(*child);
    }
}

std::map<std::string, BranchPosition> branchPositions(Database &db,
                                                      std::string_view conversationID) {
    // Groups keyed by parent; the roots under the absent key.
    std::unordered_map<std::optional<std::string>, std::vector<std::string>> groups;
    // The rows arrive in sibling order and are appended, so each group keeps that order and a
    // message's place in its group is its index.
    db.forEachRow(branchPositionsSQL, {std::string(conversationID)}, [&](const Row &row) {
        groups[row.get<std::optional<std::string>>(1)].push_back(row.get<std::string>(0));
    });
    std::map<std::string, BranchPosition> out;
    for (const auto &[parent, ids] : groups) {
        const auto count = static_cast<std::int64_t>(ids.size());
        // A message without siblings gets no entry, so an id missing from the result means that
        // there is nothing to switch between.
        if (count < 2) {
            continue;
        }
        for (std::int64_t j = 0; j < count; ++j) {
            // For the siblings a and b, a gets index 0 and b index 1, both with count 2 and their
            // own copy of the list a, b.
            out[ids[static_cast<std::size_t>(j)]] = BranchPosition{j, count, ids};
        }
    }
    return out;
}

// Turns a missing row into notFound, so that callers can use the record without a check.
MessageRecord requireMessage(Database &db, std::string_view id) {
    auto found = MessageRecord::find(db, id);
    if (!found) {
        throw ZorvaStoreError::notFound("This message");
    }
    return std::move(*found);
}

std::vector<MessageRecord> activePath(const ZorvaStore &store, std::string_view conversationID,
                                      std::optional<std::int64_t> last) {
    // One read covers both the leaf lookup and the climb from it.
    return store.read([&](Database &db) { return activePath(db, conversationID, last); });
}

std::vector<MessageRecord> activePromptPath(const ZorvaStore &store,
                                            std::string_view conversationID) {
    return store.read([&](Database &db) { return activePromptPath(db, conversationID); });
}

std::vector<MessageRecord> pathToMessage(const ZorvaStore &store, std::string_view messageID) {
    return store.read([&](Database &db) { return pathToMessage(db, messageID, std::nullopt); });
}

std::optional<MessageRecord> message(const ZorvaStore &store, std::string_view id) {
    // An unknown id gives an empty result here, where requireMessage() would throw.
    return store.read([&](Database &db) { return MessageRecord::find(db, id); });
}

std::vector<MessageRecord> allMessages(const ZorvaStore &store, std::string_view conversationID) {
    return store.read([&](Database &db) {
        // Takes in the messages of all branches, not just the active path, in the order of `seq`.
        return fetchMessages(db, "WHERE conversationID = ? ORDER BY seq",
                             {std::string(conversationID)});
    });
}

std::int64_t messageCount(const ZorvaStore &store, std::string_view conversationID) {
    return store.read([&](Database &db) {
        return db
            .fetchValue<std::int64_t>("SELECT COUNT(*) FROM message WHERE conversationID = ?",
                                      {std::string(conversationID)})
            .value_or(0);
    });
}

std::vector<MessageRecord> siblings(const ZorvaStore &store, std::string_view messageID) {
    return store.read([&](Database &db) {
        // The whole record is needed: the parent names the siblings, and for a root, which has
        // none, the conversation does. The result includes the message itself.
        const MessageRecord found = requireMessage(db, messageID);
        return childMessages(db, found.conversationID, found.parentID);
    });
}

std::vector<MessageRecord> children(const ZorvaStore &store, std::string_view messageID) {
    return store.read([&](Database &db) {
        const MessageRecord found = requireMessage(db, messageID);
        // Passing the message's own id as the parent selects the query by parent; a leaf gives an
        // empty list.
        return childMessages(db, found.conversationID, found.id);
    });
}

std::map<std::string, BranchPosition> branchPositions(const ZorvaStore &store,
                                                      std::string_view conversationID) {
    return store.read([&](Database &db) { return branchPositions(db, conversationID); });
}

std::vector<MessageRecord> bookmarks(const ZorvaStore &store,
                                     const std::optional<std::string> &conversationID) {
    return store.read([&](Database &db) {
        if (conversationID) {
            return fetchMessages(db,
                                 "WHERE bookmarked = 1 AND conversationID = ? ORDER BY createdAt "
                                 "DESC, id DESC",
                                 {*conversationID});
        }
        // Without a conversation, the bookmarks of all conversations come in one list, newest
        // first.
        return fetchMessages(db, "WHERE bookmarked = 1 ORDER BY createdAt DESC, id DESC");
    });
}

} // namespace zorva::persistence
