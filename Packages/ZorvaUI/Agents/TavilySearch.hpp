#pragma once

#include "ZorvaAgents/Tools/KnowledgeServices.hpp"
#include "ZorvaUI/Agents/AgentWebOptions.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zorva::ui {

// The application's web search behind "web_search": one POST to the search service's
// "/search" with the user's key as a bearer token, through the agents' connect check, so a
// name that resolves to a private address never receives the key. The key travels only in the
// "Authorization" header; no error carries it. Holds no state between calls.
class TavilySearch final : public agents::WebSearching {
public:
    // The user's key, read at every search from any thread; absent when none is stored. May
    // throw, and the search then fails with that failure.
    using KeyProvider = std::function<std::optional<std::string>()>;

    // Seconds one search may take.
    static constexpr double timeout = 20;

    explicit TavilySearch(KeyProvider key, AgentWebOptions options = {});

    [[nodiscard]] std::string serviceName() const override { return "Tavily"; }
    [[nodiscard]] std::string serviceHost() const override { return m_options.searchHost; }
    [[nodiscard]] std::vector<agents::WebSearchResult>
    search(const std::string &query, std::int64_t limit, std::stop_token stop) const override;

private:
    KeyProvider m_key;
    AgentWebOptions m_options;
};

} // namespace zorva::ui
