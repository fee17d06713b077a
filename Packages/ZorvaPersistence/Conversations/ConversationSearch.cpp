#include "ZorvaPersistence/Conversations/ConversationSearch.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Support/FTSQuery.hpp"
#include "ZorvaPersistence/Support/ZorvaRecord.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <map>
#include <optional>

namespace zorva::persistence {
namespace {

struct MessageHit {
    std::string conversationID;
    std::string messageID;
    std::string snippet;
};

struct Candidates {
    std::vector<std::string> titles;
    std::vector<MessageHit> messages;
};

constexpr std::string_view ftsTitleSQL =
    "SELECT c.id FROM conversation_fts JOIN conversation c ON c.seq = conversation_fts.rowid\n"
    "WHERE conversation_fts MATCH ? ORDER BY bm25(conversation_fts), c.updatedAt DESC LIMIT 200";
constexpr std::string_view likeTitleSQL =
    "SELECT id FROM conversation WHERE title LIKE ? ESCAPE '\\' ORDER BY updatedAt DESC LIMIT 200";
constexpr std::string_view likeMessageSQL =
    "SELECT conversationID, id, text FROM message WHERE text LIKE ? ESCAPE '\\' AND status <> "
    "'streaming'\nORDER BY createdAt DESC LIMIT 500";

std::optional<Candidates> fullTextCandidates(Database &db, const std::string &pattern) {
    Candidates out;
    try {
        out.titles = db.fetchColumn<std::string>(ftsTitleSQL, {pattern});
        db.forEachRow(rankedMessageMatchSQL, {pattern}, [&](const Row &row) {
            out.messages.push_back({row.get<std::string>(0), row.get<std::string>(1),
                                    row.get<std::optional<std::string>>(2).value_or("")});
        });
    } catch (const SQLiteError &) {
        return std::nullopt;
    }
    if (out.titles.empty() && out.messages.empty()) {
        return std::nullopt;
    }
    return out;
}

Candidates substringCandidates(Database &db, std::string_view query) {
    const std::string like = FTSQuery::likePattern(query);
    Candidates out;
    out.titles = db.fetchColumn<std::string>(likeTitleSQL, {like});
    db.forEachRow(likeMessageSQL, {like}, [&](const Row &row) {
        out.messages.push_back({row.get<std::string>(0), row.get<std::string>(1),
                                FTSQuery::snippet(row.get<std::string>(2), query, 48)});
    });
    return out;
}

struct Entry {
    std::optional<std::string> messageID;
    std::string snippet;
    bool matchedTitle = false;
};

} // namespace

// The best 500 are ranked on the score and time alone; one more pass over the matches makes
// snippets for just those rows, in the same order. `seq` states the order ties already take
// (the scan's rowid order).
const std::string_view rankedMessageMatchSQL =
    "WITH top AS MATERIALIZED (\n"
    "  SELECT message_fts.rowid AS seq, bm25(message_fts) AS score, m.createdAt AS createdAt\n"
    "  FROM message_fts JOIN message m ON m.seq = message_fts.rowid\n"
    "  WHERE message_fts MATCH ?1 ORDER BY score, createdAt DESC, seq LIMIT 500)\n"
    "SELECT m.conversationID, m.id, snippet(message_fts, 0, '', '', '…', 16)\n"
    "FROM message_fts CROSS JOIN top CROSS JOIN message m\n"
    "WHERE message_fts MATCH ?1 AND top.seq = message_fts.rowid AND m.seq = top.seq\n"
    "ORDER BY top.score, top.createdAt DESC, top.seq";

std::vector<ConversationSearchHit> searchConversations(const ZorvaStore &store,
                                                       std::string_view query,
                                                       IncludeArchived includeArchived,
                                                       std::int64_t limit) {
    const std::string_view trimmed = core::text::trimmed(query);
    if (trimmed.empty() || limit <= 0) {
        return {};
    }
    return store.read([&](Database &db) {
        std::optional<Candidates> candidates;
        const auto pattern = FTSQuery::pattern(trimmed, FTSQuery::Mode::allPrefixes);
        if (pattern && !FTSQuery::containsUnsegmentedScript(trimmed)) {
            candidates = fullTextCandidates(db, *pattern);
        }
        if (!candidates) {
            candidates = substringCandidates(db, trimmed);
        }

        std::map<std::string, Entry> entries;
        std::vector<std::string> order;
        for (const auto &id : candidates->titles) {
            if (entries.try_emplace(id, Entry{std::nullopt, "", true}).second) {
                order.push_back(id);
            }
        }
        for (auto &hit : candidates->messages) {
            auto [it, inserted] = entries.try_emplace(hit.conversationID);
            if (inserted) {
                it->second = Entry{hit.messageID, std::move(hit.snippet), false};
                order.push_back(hit.conversationID);
            } else if (!it->second.messageID) {
                it->second.messageID = hit.messageID;
                it->second.snippet = std::move(hit.snippet);
            }
        }

        std::vector<ConversationSearchHit> hits;
        for (const auto &id : order) {
            if (static_cast<std::int64_t>(hits.size()) >= limit) {
                break;
            }
            std::optional<ConversationRecord> row;
            try {
                row = records::find<ConversationRecord>(db, id);
            } catch (const core::DecodingError &) {
                // A row that no longer reads is skipped like a deleted one.
            }
            if (!row || (row->archived && includeArchived == IncludeArchived::no)) {
                continue;
            }
            const Entry &entry = entries.at(id);
            ConversationSearchHit hit;
            hit.snippet = entry.messageID ? entry.snippet : row->title;
            hit.conversation = std::move(*row);
            hit.messageID = entry.messageID;
            hit.matchedTitle = entry.matchedTitle;
            hits.push_back(std::move(hit));
        }
        return hits;
    });
}

} // namespace zorva::persistence
