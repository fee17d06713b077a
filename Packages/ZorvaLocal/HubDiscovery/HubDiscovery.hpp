#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Transport/HTTPTransport.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaLocal/HubDiscovery/HubCompatibility.hpp"
#include "ZorvaLocal/HubDiscovery/HubError.hpp"
#include "ZorvaLocal/HubDiscovery/HubRepositoryInspection.hpp"
#include "ZorvaLocal/HubDiscovery/HubSearchQuery.hpp"
#include "ZorvaLocal/HubDiscovery/HubSearchResult.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::local {

// The client of the public model Hub's JSON interface, without an account: search, repository
// inspection and its verdict, and cards drafted from repositories. Keeps no cache and no
// credential; every call stands alone. Every failure is a HubError or ZorvaError::cancelled.
struct HubDiscovery {
    // One decoded page and the address of the next one, when the Hub names an acceptable one.
    struct Page {
        core::JSONValue json;
        std::optional<core::URL> next;
    };

    // The largest page body taken, in bytes.
    static constexpr std::size_t maxPageBytes = 16 * 1024 * 1024;
    // Pages of one file tree read at most.
    static constexpr int maxTreePages = 20;
    static constexpr std::array<std::string_view, 7> allowedExtensions{
        "safetensors", "json", "txt", "model", "jinja", "tiktoken", "bpe"};
    static constexpr std::array<std::string_view, 4> visionTasks{
        "image-text-to-text", "video-text-to-text", "visual-question-answering", "image-to-text"};

    HubDiscovery(std::shared_ptr<core::HTTPTransport> transport, core::URL endpoint,
                 RuntimeSupport runtimeSupport)
        : endpoint(std::move(endpoint))
        , runtimeSupport(std::move(runtimeSupport))
        , m_transport(std::move(transport)) {}

    // The Hub's base address (scheme and host).
    core::URL endpoint;
    RuntimeSupport runtimeSupport;

    [[nodiscard]] const std::shared_ptr<core::HTTPTransport> &transport() const noexcept {
        return m_transport;
    }

    // Requests.
    // A request path (with its query, if any) resolved against the endpoint.
    [[nodiscard]] core::URL url(std::string_view path) const;
    // One GET of a JSON page; `repo` names the repository a refusal is reported under.
    [[nodiscard]] Page getPage(const core::URL &address, const std::optional<std::string> &repo,
                               const std::stop_token &stop = {}) const;
    // The "Link" header's next page, only on the endpoint's host and scheme.
    [[nodiscard]] static std::optional<core::URL> nextPage(const core::HTTPURLResponse &response,
                                                           const core::URL &endpoint);
    [[nodiscard]] static bool isAllowedFile(std::string_view path);
    // The Hub's "gated" member, which may be absent.
    [[nodiscard]] static bool isGated(const core::JSONValue *gated);
    // The seconds in a "RateLimit" header's t=, unbounded.
    [[nodiscard]] static std::optional<double> rateLimitReset(const std::optional<std::string> &);

    // Search.
    [[nodiscard]] core::URL searchURL(const HubSearchQuery &query) const;
    [[nodiscard]] std::vector<HubSearchResult> search(const HubSearchQuery &query,
                                                      const std::stop_token &stop = {}) const;
    // Absent when the element names no usable repository; the verdict is left "Not checked".
    [[nodiscard]] static std::optional<HubSearchResult> searchResult(const core::JSONValue &item);
    [[nodiscard]] static bool isRepositoryName(std::string_view text);
    [[nodiscard]] static std::optional<std::int64_t>
    quantizationBits(const core::JSONValue *config, const std::vector<std::string> &tags,
                     std::string_view name);
    [[nodiscard]] static bool hasChatTemplate(const core::JSONValue *config,
                                              const std::vector<std::string> &files);
    // The verdict a search listing allows before the repository is opened.
    [[nodiscard]] HubCompatibility preliminaryVerdict(const HubSearchResult &result) const;

    // Inspection and compatibility.
    [[nodiscard]] HubRepositoryInspection inspect(const std::string &repo,
                                                  const std::optional<std::string> &revision,
                                                  const std::stop_token &stop = {}) const;
    [[nodiscard]] HubCompatibility compatibility(const HubRepositoryInspection &inspection) const;

    // An experimental card for a supported repository, validated; throws ZorvaError or the
    // card's CatalogError. `settings` gives the Hub's web address.
    [[nodiscard]] LocalModelCard card(const HubRepositoryInspection &inspection,
                                      const std::optional<std::string> &id,
                                      const ModelSourceSettings &settings = {}) const;

private:
    std::shared_ptr<core::HTTPTransport> m_transport;
};

} // namespace zorva::local
