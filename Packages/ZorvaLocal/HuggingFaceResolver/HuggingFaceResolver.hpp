#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaLocal/HuggingFaceResolver/HubSnapshot.hpp"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zorva::local {

// Pins a Hub model repository to one commit and lists every file in it. Fails with ZorvaError
// (the transport's unchanged); keeps nothing between calls.
struct HuggingFaceResolver {
    HuggingFaceResolver(std::shared_ptr<core::HTTPTransport> transport, core::URL endpoint)
        : endpoint(std::move(endpoint))
        , m_transport(std::move(transport)) {}

    // The Hub interface's base address.
    core::URL endpoint;

    // Without a revision the Hub's default one is resolved.
    [[nodiscard]] HubSnapshot snapshot(const std::string &repo,
                                       const std::optional<std::string> &revision,
                                       const std::stop_token &stop = {}) const;

private:
    struct Page {
        core::JSONValue json;
        std::optional<core::URL> next;
    };
    // One GET of a path relative to the endpoint, or of an absolute address.
    [[nodiscard]] Page getPage(std::string_view address, const std::string &repo,
                               const std::stop_token &stop) const;

    std::shared_ptr<core::HTTPTransport> m_transport;
};

} // namespace zorva::local
