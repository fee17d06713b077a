#pragma once

#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelSourcePolicy/ModelSourcePolicy.hpp"

#include <array>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zorva::local {

// The curated catalogue of on-device models, with where each entry came from.
class ModelCatalog {
public:
    enum class Origin { bundled, bundledRefreshed, onlineCatalog };

    struct Entry {
        LocalModelCard card;
        Origin origin = Origin::bundled;

        static constexpr auto fields() {
            return std::tuple{core::field("card", &Entry::card),
                              core::field("origin", &Entry::origin)};
        }
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    // An online card a merge did not take, with a sentence for the user.
    struct Rejection {
        std::string id;
        std::string reason;

        friend bool operator==(const Rejection &, const Rejection &) = default;
    };

    // The merged catalogue and the online cards it did not take.
    struct Merge;

    static constexpr std::int64_t schema = 1;
    static constexpr std::size_t maxFileBytes = 4'194'304;
    static constexpr std::string_view defaultCatalogFileName = "catalog.json";
    static constexpr std::string_view macCatalogFileName = "catalog-mac.json";
    // The path of the maker's catalogue endpoint under its host.
    static constexpr std::string_view defaultBasePath = "/zorva/models/v1";

    ModelCatalog() = default;
    ModelCatalog(core::Date generatedAt, std::vector<Entry> entries)
        : m_generatedAt(generatedAt)
        , m_entries(std::move(entries)) {}

    [[nodiscard]] core::Date generatedAt() const noexcept { return m_generatedAt; }
    [[nodiscard]] const std::vector<Entry> &entries() const noexcept { return m_entries; }
    [[nodiscard]] std::vector<LocalModelCard> models() const;
    [[nodiscard]] std::optional<LocalModelCard> card(std::string_view id) const;

    // Reads a catalogue file, giving every entry `origin`; throws CatalogError. The whole file
    // is refused for any fault.
    [[nodiscard]] static ModelCatalog decode(std::string_view data, Origin origin);
    // The file: pretty-printed, sorted keys, slashes unescaped, the date in whole seconds.
    [[nodiscard]] std::string encoded() const;
    // Online cards replace entries of the same identifier unless a shipped card's content
    // differs; new ones are appended. Never fails.
    [[nodiscard]] Merge merging(const ModelCatalog &online) const;
    // The catalogue reduced to what the policy allows.
    [[nodiscard]] ModelCatalog restricted(ModelSourcePolicy policy,
                                          const ModelSourceSettings &settings = {}) const;
    // A short text for an error met while reading the file.
    [[nodiscard]] static std::string describe(const std::exception &error);

    static constexpr auto fields() {
        return std::tuple{core::field("generatedAt", &ModelCatalog::m_generatedAt),
                          core::field("models", &ModelCatalog::m_entries)};
    }
    friend bool operator==(const ModelCatalog &, const ModelCatalog &) = default;

private:
    core::Date m_generatedAt{};
    std::vector<Entry> m_entries;
};

struct ModelCatalog::Merge {
    ModelCatalog catalog;
    std::vector<Rejection> rejected;
};

[[nodiscard]] std::string_view label(ModelCatalog::Origin origin);

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::ModelCatalog::Origin> {
    using O = zorva::local::ModelCatalog::Origin;
    static constexpr std::array<std::pair<O, std::string_view>, 3> cases{{
        {O::bundled, "bundled"},
        {O::bundledRefreshed, "bundledRefreshed"},
        {O::onlineCatalog, "onlineCatalog"},
    }};
};

template <>
struct std::hash<zorva::local::ModelCatalog::Entry>
    : zorva::core::FieldHash<zorva::local::ModelCatalog::Entry> {};
template <>
struct std::hash<zorva::local::ModelCatalog> : zorva::core::FieldHash<zorva::local::ModelCatalog> {
};
