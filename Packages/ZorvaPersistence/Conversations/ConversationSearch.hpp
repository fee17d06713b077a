#pragma once

#include "ZorvaPersistence/Records/ConversationSearchHit.hpp"

#include <cstdint>
#include <string_view>
#include <vector>

namespace zorva::persistence {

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

// The ranked message statement of the search (parameter: the full-text pattern): conversation
// id, message id and snippet of the best 500 finished messages, by bm25 then newest first.
extern const std::string_view rankedMessageMatchSQL;

} // namespace zorva::persistence
