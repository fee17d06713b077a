#pragma once

#include "ZorvaAgents/Tools/DocumentSearching.hpp"
#include "ZorvaAgents/Tools/KnowledgeServices.hpp"

#include <memory>

namespace zorva::persistence {
class ZorvaStore;
}

namespace zorva::ui {

// The agent tools' views of the user's own data in the store. Each only translates the store's
// results, keeping their order and number; ranking, matching and limits are the store's, and
// store errors pass through unchanged. They hold no mutable state: any thread, several calls at
// a time.

// "document_search": passages of every knowledge document, whatever its project.
class AgentDocumentSearch final : public agents::DocumentSearching {
public:
    explicit AgentDocumentSearch(std::shared_ptr<persistence::ZorvaStore> store);
    [[nodiscard]] std::vector<agents::DocumentHit>
    search(const std::string &query, std::int64_t limit, std::stop_token stop) const override;

private:
    std::shared_ptr<persistence::ZorvaStore> m_store;
};

// "conversation_search": every conversation, archived ones included.
class AgentConversationSearch final : public agents::ConversationSearching {
public:
    explicit AgentConversationSearch(std::shared_ptr<persistence::ZorvaStore> store);
    [[nodiscard]] std::vector<agents::ConversationHit>
    search(const std::string &query, std::int64_t limit, std::stop_token stop) const override;

private:
    std::shared_ptr<persistence::ZorvaStore> m_store;
};

// "memory_search" and "remember": the enabled memories of no project; saved ones are the
// agent's (the run's id has no column and is not kept).
class AgentMemoryStore final : public agents::MemoryStoring {
public:
    explicit AgentMemoryStore(std::shared_ptr<persistence::ZorvaStore> store);
    [[nodiscard]] std::vector<agents::MemoryItem> memories(const std::optional<std::string> &query,
                                                           std::int64_t limit,
                                                           std::stop_token stop) const override;
    void save(const std::string &text, const core::UUID &runID,
              std::stop_token stop) const override;

private:
    std::shared_ptr<persistence::ZorvaStore> m_store;
};

} // namespace zorva::ui
