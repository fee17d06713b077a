/*
 * Adapts store queries to the interfaces the agent tools call. Each class keeps a shared pointer
 * to the store, runs one store function per call and reshapes the rows into the tools' own types,
 * filling in readable text where a row has none. The stop tokens are not read, so a call ends when
 * the store returns or throws.
 */
#include "ZorvaUI/Agents/AgentStoreServices.hpp"

#include "ZorvaPersistence/Conversations/ConversationSearch.hpp"
#include "ZorvaPersistence/Documents/ChunkSearch.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"

#include <utility>

namespace zorva::ui {

// The store must not be null, since search() dereferences it; sharing ownership keeps it alive as
// long as this object.
AgentDocumentSearch::AgentDocumentSearch(std::shared_ptr<persistence::ZorvaStore> store)
    : m_store(std::move(store)) {}

std::vector<agents::DocumentHit>
AgentDocumentSearch::search(const std::string &query, std::int64_t limit, std::stop_token) const {
    std::vector<agents::DocumentHit> hits;
    for (auto &hit : persistence::searchChunks(*m_store, query, limit, std::nullopt)) {
        // Ordinals are shown counting from one: ordinal 0 reads "passage 1".
        hits.push_back({std::move(hit.chunk.id), std::move(hit.documentName),
                        std::move(hit.chunk.text),
                        "passage " + std::to_string(hit.chunk.ordinal + 1), hit.score});
    }
    return hits;
}

AgentConversationSearch::AgentConversationSearch(std::shared_ptr<persistence::ZorvaStore> store)
    : m_store(std::move(store)) {}

std::vector<agents::ConversationHit> AgentConversationSearch::search(const std::string &query,
                                                                     std::int64_t limit,
                                                                     std::stop_token) const {
    std::vector<agents::ConversationHit> hits;
    for (auto &hit : persistence::searchConversations(*m_store, query,
                                                      persistence::IncludeArchived::yes, limit)) {
        std::string title = hit.conversation.title.empty() ? std::string("Untitled conversation")
                                                           : std::move(hit.conversation.title);
        // Must come before the title is moved below, as it may copy it. With title and snippet
        // both empty, both fields read "Untitled conversation".
        std::string excerpt = hit.snippet.empty() ? title : std::move(hit.snippet);
        hits.push_back({std::move(title), hit.conversation.updatedAt,
                        hit.matchedTitle ? "Title" : "Conversation", std::move(excerpt)});
    }
    return hits;
}

AgentMemoryStore::AgentMemoryStore(std::shared_ptr<persistence::ZorvaStore> store)
    : m_store(std::move(store)) {}

std::vector<agents::MemoryItem> AgentMemoryStore::memories(const std::optional<std::string> &query,
                                                           std::int64_t limit,
                                                           std::stop_token) const {
    std::vector<agents::MemoryItem> items;
    // An absent query is passed on as an empty one, so the store sees no difference between the
    // two.
    for (auto &record :
         persistence::searchMemories(*m_store, query.value_or(""), std::nullopt, limit)) {
        items.push_back({std::move(record.text), record.createdAt,
                         std::string(persistence::label(record.origin))});
    }
    return items;
}

// The new record is discarded, so a caller learns of a failure only through an exception. The
// creation time is taken at the call.
void AgentMemoryStore::save(const std::string &text, const core::UUID &, std::stop_token) const {
    (void)persistence::addMemory(*m_store, text, std::nullopt, persistence::MemoryEnabled::yes,
                                 persistence::MemoryOrigin::agent, std::nullopt, std::nullopt,
                                 core::now());
}

} // namespace zorva::ui
