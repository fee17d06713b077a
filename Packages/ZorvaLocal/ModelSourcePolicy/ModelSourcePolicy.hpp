#pragma once

#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaCore/Transport/URL.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::local {

struct LocalModelCard;

// From where a model's files may be fetched, and which catalogue cards may be offered.
enum class ModelSourcePolicy { mirrorThenHub, mirrorOnly };

[[nodiscard]] bool allowsHubDiscovery(ModelSourcePolicy policy) noexcept;
// The catalogue file the application reads and fetches under the policy.
[[nodiscard]] std::string_view catalogFileName(ModelSourcePolicy policy) noexcept;

// The addresses the download sources depend on: settings of the system, which tests point at
// their own servers.
struct ModelSourceSettings {
    // The maker's mirror host, lower case; empty when there is none, so no card is on it.
    std::string officialMirrorHost{};
    // The Hub's web address, https and ending in "/": the start of every Hub file base.
    std::string hubWebAddress = "https://huggingface.co/";
    // The Hub's JSON interface, https and ending in "/".
    std::string hubEndpoint = "https://huggingface.co/";
    // The maker's catalogue endpoint (an https address ending in the catalogue path on the
    // mirror's host); empty when there is none, and the shipped catalogue stands alone.
    std::string catalogBase{};

    friend bool operator==(const ModelSourceSettings &, const ModelSourceSettings &) = default;
};

// The Hub file base of a repository at a commit: the web address, repo, "/resolve/",
// revision, "/". Nothing is escaped: validation holds both to safe forms.
[[nodiscard]] std::string huggingFaceBase(std::string_view repo, std::string_view revision,
                                          const ModelSourceSettings &settings = {});
// The sources when the Hub is allowed: the mirror base of a re-hostable card, then the
// fallback base or the Hub; at most two, never the same address twice.
[[nodiscard]] std::vector<core::URL> sourceURLs(const LocalModelCard &card,
                                                const ModelSourceSettings &settings = {});
// The card's https base on the official mirror, when it is re-hostable and has one.
[[nodiscard]] std::optional<core::URL> officialMirrorURL(const LocalModelCard &card,
                                                         const ModelSourceSettings &settings = {});
[[nodiscard]] bool isOnOfficialMirror(const LocalModelCard &card,
                                      const ModelSourceSettings &settings = {});
// The sources under a policy: `sourceURLs`, or the official mirror alone (possibly none).
[[nodiscard]] std::vector<core::URL> sourceURLs(const LocalModelCard &card,
                                                ModelSourcePolicy policy,
                                                const ModelSourceSettings &settings = {});

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::ModelSourcePolicy> {
    using P = zorva::local::ModelSourcePolicy;
    static constexpr std::array<std::pair<P, std::string_view>, 2> cases{{
        {P::mirrorThenHub, "mirrorThenHub"},
        {P::mirrorOnly, "mirrorOnly"},
    }};
};
