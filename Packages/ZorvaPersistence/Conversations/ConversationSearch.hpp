#pragma once

#include "ZorvaPersistence/Records/ConversationSearchHit.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

class Database;
class ZorvaStore;

// Whether a search also lists archived conversations.
enum class IncludeArchived : bool { no, yes };

// Conversations whose title or finished messages hold the words of the query, best first, one
// hit per conversation: title matches first (in title rank), then message-only matches (in the
// rank of their best message). Ranked full-text matching (prefixes of every term, bm25) where
// it can work; substring matching for unsegmented scripts, queries without a term, a pattern
// the engine rejects, or no full-text hit. Any text is searched as text; a blank query or a
// limit of 0 gives nothing.
[[nodiscard]] std::vector<ConversationSearchHit>
searchConversations(const ZorvaStore &store, std::string_view query,
                    IncludeArchived includeArchived, std::int64_t limit);

// One message hit of the ranked search.
struct RankedMessageHit {
    std::string conversationID;
    std::string messageID;
    std::string snippet;

    friend bool operator==(const RankedMessageHit &, const RankedMessageHit &) = default;
};

// The ranked message matches of the search for a full-text pattern: the best 500 finished
// messages by bm25 (FTS5's own, with its defaults), then newest first, with their snippets;
// the rows and order of "ORDER BY bm25(message_fts), createdAt DESC LIMIT 500".
[[nodiscard]] std::vector<RankedMessageHit> rankedMessageMatches(Database &db,
                                                                 const std::string &pattern);

// The pattern with each `"word"*` of a word in ASCII letters and digits made the exact `"word"`
// where the message index holds no longer word it begins: the same matches, ranks and snippets,
// and FTS5 can then find one row's snippet without rebuilding the whole match list. Any other
// pattern comes back as it is.
[[nodiscard]] std::string exactWordsWhereUnique(Database &db, const std::string &pattern);

} // namespace zorva::persistence
