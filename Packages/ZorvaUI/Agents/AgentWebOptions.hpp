#pragma once

#include "ZorvaAgents/Tools/WebHostPolicy.hpp"
#include "ZorvaUI/Agents/AgentNetwork.hpp"

#include <string>
#include <string_view>

namespace zorva::ui {

// How the agents' web services are built: where the web search goes, the network they reach
// and the ports a fetch may name. Fixed for the life of the application model; every start
// takes the defaults, tests give their own server.
struct AgentWebOptions {
    // The search service's public API host.
    static constexpr std::string_view defaultSearchHost = "api.tavily.com";

    // The host of the search endpoint, with ":port" when it is not 443.
    std::string searchHost = std::string(defaultSearchHost);
    AgentNetwork network;
    // What web_fetch may reach: the program allows no port besides 443, a test its server's.
    agents::WebHostPolicy webPolicy{};
};

} // namespace zorva::ui
