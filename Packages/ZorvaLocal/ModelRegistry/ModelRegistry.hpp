#pragma once

#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/CompatibilityEngine/ModelMeasurement.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaLocal/Runtime/RuntimeSupport.hpp"

#include <array>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace zorva::local {

// The one list of on-device models the user sees: the catalogue's entries joined with the
// complete installed models, searched, filtered and sorted. An immutable value.
class ModelRegistry {
public:
    struct Entry {
        LocalModelCard card;
        // Absent for a model only the store knows.
        std::optional<ModelCatalog::Origin> origin{};
        bool isInstalled = false;
        std::optional<std::string> installedRevision{};
        bool updateAvailable = false;

        friend bool operator==(const Entry &, const Entry &) = default;
    };

    enum class Sort { name, size, parameters, measuredSpeed };

    // The facts fit on a device is judged against.
    struct DeviceContext {
        DeviceFacts device;
        MemoryReading memory;
        ThermalLevel thermal = ThermalLevel::nominal;
        RuntimeSupport runtimeSupport;

        [[nodiscard]] static DeviceContext current();
        static constexpr auto fields() {
            return std::tuple{core::field("device", &DeviceContext::device),
                              core::field("memory", &DeviceContext::memory),
                              core::field("thermal", &DeviceContext::thermal),
                              core::field("runtimeSupport", &DeviceContext::runtimeSupport)};
        }
        friend bool operator==(const DeviceContext &, const DeviceContext &) = default;
    };

    struct Filter {
        // Absent: any status; present: the card's must be a member.
        std::optional<std::set<ModelStatus>> statuses{};
        std::set<core::Capability> capabilities{};
        // Each must equal one of the card's tags, ignoring letter case.
        std::set<std::string> tags{};
        bool installedOnly = false;
        std::optional<DeviceContext> fitsDevice{};

        [[nodiscard]] static Filter none() { return {}; }
        static constexpr auto fields() {
            return std::tuple{core::field("statuses", &Filter::statuses),
                              core::field("capabilities", &Filter::capabilities),
                              core::field("tags", &Filter::tags),
                              core::field("installedOnly", &Filter::installedOnly),
                              core::field("fitsDevice", &Filter::fitsDevice)};
        }
        friend bool operator==(const Filter &, const Filter &) = default;
    };

    ModelRegistry() = default;
    ModelRegistry(const ModelCatalog &catalog, std::span<const InstalledModel> installed);

    [[nodiscard]] const std::vector<Entry> &entries() const noexcept { return m_entries; }
    [[nodiscard]] std::vector<LocalModelCard> models() const;
    [[nodiscard]] const Entry *entry(std::string_view id) const;
    [[nodiscard]] std::optional<LocalModelCard> model(std::string_view id) const;
    [[nodiscard]] std::vector<std::string> families() const;
    [[nodiscard]] std::vector<LocalModelCard> models(std::string_view family) const;
    [[nodiscard]] std::vector<std::string> tags() const;
    [[nodiscard]] std::vector<LocalModelCard> modelsTagged(std::string_view tag) const;
    [[nodiscard]] std::vector<LocalModelCard> models(ModelStatus status) const;
    [[nodiscard]] std::vector<LocalModelCard> models(core::Capability capability) const;
    [[nodiscard]] std::vector<Entry> installedFirst() const;
    [[nodiscard]] std::vector<Entry> installed() const;
    [[nodiscard]] std::vector<Entry> updatesAvailable() const;

    // The entries whose search text holds every word of `text`, in registry order.
    [[nodiscard]] std::vector<Entry> search(std::string_view text) const;
    // The given entries (the registry's own when absent) that pass the filter.
    [[nodiscard]] std::vector<Entry> filtered(const std::optional<std::vector<Entry>> &entries,
                                              const Filter &filter) const;
    // Entries without a key come last in their input order; equal keys keep their order.
    [[nodiscard]] std::vector<Entry> sorted(const std::optional<std::vector<Entry>> &entries,
                                            Sort sort, bool ascending,
                                            std::span<const ModelMeasurement> measurements) const;
    [[nodiscard]] std::vector<Entry> query(std::string_view search, const Filter &filter,
                                           std::optional<Sort> sort, bool ascending,
                                           std::span<const ModelMeasurement> measurements) const;

    friend bool operator==(const ModelRegistry &, const ModelRegistry &) = default;

private:
    std::vector<Entry> m_entries;
    std::map<std::string, std::size_t> m_index;
};

[[nodiscard]] std::string_view title(ModelRegistry::Sort sort);

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::ModelRegistry::Sort> {
    using S = zorva::local::ModelRegistry::Sort;
    static constexpr std::array<std::pair<S, std::string_view>, 4> cases{{
        {S::name, "name"},
        {S::size, "size"},
        {S::parameters, "parameters"},
        {S::measuredSpeed, "measuredSpeed"},
    }};
};

template <>
struct std::hash<zorva::local::ModelRegistry::DeviceContext>
    : zorva::core::FieldHash<zorva::local::ModelRegistry::DeviceContext> {};
template <>
struct std::hash<zorva::local::ModelRegistry::Filter>
    : zorva::core::FieldHash<zorva::local::ModelRegistry::Filter> {};
