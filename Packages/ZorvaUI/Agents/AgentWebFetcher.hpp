#pragma once

#include "ZorvaAgents/Tools/WebFetching.hpp"
#include "ZorvaUI/Agents/AgentNetwork.hpp"

namespace zorva::ui {

// The application's transport of "web_fetch": one GET of one page, guarded so that an agent's
// request never reaches the user's machine or network. Each hop is checked by the caller's
// `validate` and then goes through the agents' connect check (AgentNetwork): resolved once,
// refused when any answer is a blocked address, pinned to the checked addresses and checked
// again at connect. Redirects are followed by hand, at most five. The body stops at the byte
// limit. Failures are ToolErrors with a sentence for the model; cancellation stays
// ZorvaError::cancelled.
class AgentWebFetcher final : public agents::WebFetching {
public:
    static constexpr int maxRedirects = 5;

    explicit AgentWebFetcher(AgentNetwork network = {});

    [[nodiscard]] agents::WebFetchResponse fetch(const agents::WebFetchRequest &request,
                                                 std::stop_token stop) const override;

private:
    AgentNetwork m_network;
};

} // namespace zorva::ui
