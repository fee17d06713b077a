/*
 * Turns a model card and a source policy into the ordered addresses its files may be fetched from.
 * The policy overload of `sourceURLs` picks one of two routes: `mirrorThenHub` hands over to the
 * other overload, which lists the card's own base and then a fallback, while `mirrorOnly` accepts
 * nothing but what `officialMirrorURL` lets through. Under `mirrorOnly` the list can therefore be
 * empty.
 */
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"

namespace zorva::local {

bool allowsHubDiscovery(ModelSourcePolicy policy) noexcept {
    return policy == ModelSourcePolicy::mirrorThenHub;
}

std::string_view catalogFileName(ModelSourcePolicy policy) noexcept {
    return policy == ModelSourcePolicy::mirrorOnly ? ModelCatalog::macCatalogFileName
                                                   : ModelCatalog::defaultCatalogFileName;
}

std::string huggingFaceBase(std::string_view repo, std::string_view revision,
                            const ModelSourceSettings &settings) {
    std::string base = settings.hubWebAddress;
    base += repo;
    base += "/resolve/";
    base += revision;
    base += '/';
    return base;
}

std::vector<core::URL> sourceURLs(const LocalModelCard &card, const ModelSourceSettings &settings) {
    std::vector<core::URL> out;
    // A base that does not parse is passed over, and the fallback then becomes the first entry.
    if (card.redistributable && card.baseURL) {
        if (auto mirror = core::URL::parse(*card.baseURL)) {
            out.push_back(std::move(*mirror));
        }
    }
    const std::string second = card.fallbackBaseURL
                                   ? *card.fallbackBaseURL
                                   : huggingFaceBase(card.repo, card.revision, settings);
    if (auto fallback = core::URL::parse(second)) {
        // The emptiness test must come first, since `front()` on an empty vector is undefined.
        if (out.empty() || !(out.front() == *fallback)) {
            out.push_back(std::move(*fallback));
        }
    }
    return out;
}

std::optional<core::URL> officialMirrorURL(const LocalModelCard &card,
                                           const ModelSourceSettings &settings) {
    if (!card.redistributable || !card.baseURL) {
        return std::nullopt;
    }
    auto url = core::URL::parse(*card.baseURL);
    // A user part rules the address out even when its host matches.
    if (!url || url->scheme() != "https" || !url->host() || url->user()) {
        return std::nullopt;
    }
    // Only the card's host is lowercased, so the setting must already be lower case: CDN.test in a
    // card matches a setting of cdn.test, but no card matches a setting of CDN.test.
    if (settings.officialMirrorHost.empty() ||
        core::text::lowercased(*url->host()) != settings.officialMirrorHost) {
        return std::nullopt;
    }
    return url;
}

bool isOnOfficialMirror(const LocalModelCard &card, const ModelSourceSettings &settings) {
    return officialMirrorURL(card, settings).has_value();
}

std::vector<core::URL> sourceURLs(const LocalModelCard &card, ModelSourcePolicy policy,
                                  const ModelSourceSettings &settings) {
    if (policy == ModelSourcePolicy::mirrorThenHub) {
        return sourceURLs(card, settings);
    }
    std::vector<core::URL> out;
    if (auto mirror = officialMirrorURL(card, settings)) {
        out.push_back(std::move(*mirror));
    }
    return out;
}

} // namespace zorva::local
