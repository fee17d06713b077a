#pragma once

#include "ZorvaAgents/Tools/KnowledgeServices.hpp"
#include "ZorvaAgents/Tools/ServiceTool.hpp"

#include <cstdint>
#include <memory>

namespace zorva::agents {

// "conversation_search": numbered excerpts of the user's earlier conversations.
class ConversationSearchTool final : public ServiceTool {
public:
    static constexpr std::int64_t maxExcerptCharacters = 800;

    explicit ConversationSearchTool(std::shared_ptr<const ConversationSearching> conversations);

    [[nodiscard]] std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::string outputSummary() const override {
        return "Numbered excerpts of earlier conversations with their title and date.";
    }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    std::shared_ptr<const ConversationSearching> m_conversations;
};

// "memory_search": the saved memories, optionally narrowed by a query.
class MemorySearchTool final : public ServiceTool {
public:
    explicit MemorySearchTool(std::shared_ptr<const MemoryStoring> memory);

    [[nodiscard]] std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::string outputSummary() const override {
        return "The saved memories that match, each with where it came from.";
    }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    std::shared_ptr<const MemoryStoring> m_memory;
};

// "remember": proposes one short memory; a text that looks like a secret is refused before the
// user is asked.
class RememberTool final : public ServiceTool {
public:
    static constexpr std::int64_t maxCharacters = 400;

    explicit RememberTool(std::shared_ptr<const MemoryStoring> memory);

    void preflight(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::string outputSummary() const override {
        return "Whether the memory was saved.";
    }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    std::shared_ptr<const MemoryStoring> m_memory;
};

// "web_search": numbered results of the configured search service whose addresses the web host
// policy lets through.
class WebSearchTool final : public ServiceTool {
public:
    static constexpr std::size_t maxTitleCharacters = 160;
    static constexpr std::int64_t maxSnippetCharacters = 500;

    explicit WebSearchTool(std::shared_ptr<const WebSearching> search);

    // The service host in lower case, whatever the arguments.
    [[nodiscard]] std::optional<std::string>
    approvalScope(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::string outputSummary() const override {
        return "Numbered results: title, address and a short excerpt. Results are leads to read, "
               "not verified facts.";
    }
    // The search address the query would travel in; nothing is fetched from it.
    [[nodiscard]] std::vector<core::URL>
    outboundProbes(const core::JSONValue &arguments) const override;
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    std::shared_ptr<const WebSearching> m_search;
};

} // namespace zorva::agents
