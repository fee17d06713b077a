#pragma once

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zorva::ui {

// Which logo a provider or a model shows: the provider's own mark for the direct cloud
// providers, the publisher's mark (from the vendor or the model identifier) for models reached
// through the aggregator, custom endpoints and the device.
struct LogoCatalog {
    // One logo: an image "Logos/<asset>.svg" of the resources. A template image is a
    // single-colour shape the interface tints; a "-color" image keeps its own colours.
    struct Mark {
        std::string asset;
        bool isTemplate = true;
        // The provider's or publisher's name (not drawn).
        std::string name;

        static constexpr auto fields() {
            return std::tuple{core::field("asset", &Mark::asset),
                              core::field("template", &Mark::isTemplate),
                              core::field("name", &Mark::name)};
        }
        friend bool operator==(const Mark &a, const Mark &b) { return core::equalFields(a, b); }
    };

    // The provider kind's own mark; none for custom endpoints and the on-device kinds.
    [[nodiscard]] static std::optional<Mark> mark(core::ProviderKind provider);
    // The publisher's mark from a vendor name and a model identifier.
    [[nodiscard]] static std::optional<Mark> mark(const std::optional<std::string> &vendor,
                                                  std::string_view modelID);
    // The mark of a described model: the publisher's for the kinds that serve many publishers,
    // falling back to the provider's own.
    [[nodiscard]] static std::optional<Mark> mark(const core::ModelInfo &model);
    // The mark of a bare reference: the publisher's only for the aggregator, custom endpoints
    // and on-device models; every other kind shows its own.
    [[nodiscard]] static std::optional<Mark> mark(const core::ModelRef &ref,
                                                  const std::optional<std::string> &vendor);

    // Every distinct asset either table names, once each.
    [[nodiscard]] static std::span<const std::string_view> assets();
    // True when an asset is drawn in its own colours.
    [[nodiscard]] static constexpr bool isColorAsset(std::string_view asset) {
        return asset.ends_with("-color");
    }
};

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::LogoCatalog::Mark>
    : zorva::core::FieldHash<zorva::ui::LogoCatalog::Mark> {};
