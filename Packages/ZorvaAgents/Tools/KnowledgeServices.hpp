#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/UUID.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <tuple>
#include <vector>

namespace zorva::agents {

// One excerpt of an earlier conversation.
struct ConversationHit {
    std::string conversationTitle;
    // The date shown for the conversation.
    core::Date date;
    // Who or what the excerpt comes from, in a word or two.
    std::string speaker;
    std::string excerpt;

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("conversationTitle", &ConversationHit::conversationTitle),
                          field("date", &ConversationHit::date),
                          field("speaker", &ConversationHit::speaker),
                          field("excerpt", &ConversationHit::excerpt)};
    }
    friend bool operator==(const ConversationHit &a, const ConversationHit &b) {
        return core::equalFields(a, b);
    }
};

// One saved memory.
struct MemoryItem {
    std::string text;
    // Not shown by the tools.
    core::Date savedAt;
    // Where the memory came from, in a short phrase.
    std::string origin;

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("text", &MemoryItem::text), field("savedAt", &MemoryItem::savedAt),
                          field("origin", &MemoryItem::origin)};
    }
    friend bool operator==(const MemoryItem &a, const MemoryItem &b) {
        return core::equalFields(a, b);
    }
};

// One result of the web-search service.
struct WebSearchResult {
    std::string title;
    // As the service gave it.
    std::string url;
    std::string snippet;

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("title", &WebSearchResult::title),
                          field("url", &WebSearchResult::url),
                          field("snippet", &WebSearchResult::snippet)};
    }
    friend bool operator==(const WebSearchResult &a, const WebSearchResult &b) {
        return core::equalFields(a, b);
    }
};

// The search over the user's earlier conversations, behind "conversation_search".
class ConversationSearching {
public:
    virtual ~ConversationSearching() = default;
    // Excerpts matching the trimmed, non-empty query, most relevant first; `limit` is 1 to 10.
    [[nodiscard]] virtual std::vector<ConversationHit>
    search(const std::string &query, std::int64_t limit, std::stop_token stop) const = 0;
};

// The memories the user keeps, behind "memory_search" and "remember".
class MemoryStoring {
public:
    virtual ~MemoryStoring() = default;
    // The memories matching the trimmed, non-empty query, or all without one; `limit` is 1
    // to 20.
    [[nodiscard]] virtual std::vector<MemoryItem> memories(const std::optional<std::string> &query,
                                                           std::int64_t limit,
                                                           std::stop_token stop) const = 0;
    // Keeps a text the user approved, as proposed by the run.
    virtual void save(const std::string &text, const core::UUID &runID,
                      std::stop_token stop) const = 0;
};

// The configured web-search service, behind "web_search".
class WebSearching {
public:
    virtual ~WebSearching() = default;
    // As shown to the user.
    [[nodiscard]] virtual std::string serviceName() const = 0;
    // Where queries are sent.
    [[nodiscard]] virtual std::string serviceHost() const = 0;
    // Results in the service's order; throws a ToolError for the model when the service cannot
    // answer. `limit` is 1 to 10.
    [[nodiscard]] virtual std::vector<WebSearchResult>
    search(const std::string &query, std::int64_t limit, std::stop_token stop) const = 0;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::ConversationHit>
    : zorva::core::FieldHash<zorva::agents::ConversationHit> {};
template <>
struct std::hash<zorva::agents::MemoryItem> : zorva::core::FieldHash<zorva::agents::MemoryItem> {};
template <>
struct std::hash<zorva::agents::WebSearchResult>
    : zorva::core::FieldHash<zorva::agents::WebSearchResult> {};
