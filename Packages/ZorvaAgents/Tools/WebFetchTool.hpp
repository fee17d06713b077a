#pragma once

#include "ZorvaAgents/Tools/ServiceTool.hpp"
#include "ZorvaAgents/Tools/WebFetching.hpp"
#include "ZorvaAgents/Tools/WebHostPolicy.hpp"

#include <cstdint>
#include <memory>

namespace zorva::agents {

// "web_fetch": the readable text of one public https page, through the application's
// transport, with every redirect kept on the approved website.
class WebFetchTool final : public ServiceTool {
public:
    WebFetchTool(std::shared_ptr<const WebFetching> fetcher, WebHostPolicy policy,
                 std::int64_t maxBytes, std::int64_t maxCharacters, double timeout);

    // The trimmed "url" argument as an address with a host; a ToolError otherwise.
    [[nodiscard]] static core::URL url(const core::JSONValue &arguments);
    // The same website, a leading "www." aside; never for an empty first host.
    [[nodiscard]] static bool sameSite(std::string_view a, std::string_view b);

    void preflight(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::optional<std::string>
    approvalScope(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::optional<std::string>
    approvalSummary(const core::JSONValue &arguments) const override;
    [[nodiscard]] std::optional<double> timeout() const override { return m_fetchTimeout + 10; }
    [[nodiscard]] bool isIdempotent() const override { return true; }
    [[nodiscard]] std::string outputSummary() const override {
        return "The address reached, the page title and its readable text (capped).";
    }
    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

    // What run() makes of a response for an approved host: checks, decoding, text and caps.
    [[nodiscard]] ToolOutput page(const WebFetchResponse &response,
                                  const std::string &approvedHost) const;

private:
    [[nodiscard]] std::optional<std::string> redirectRefusal(const core::URL &target,
                                                             const std::string &approvedHost) const;

    std::shared_ptr<const WebFetching> m_fetcher;
    WebHostPolicy m_policy;
    std::int64_t m_maxBytes;
    std::int64_t m_maxCharacters;
    double m_fetchTimeout;
};

} // namespace zorva::agents
