#pragma once

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaUI/Lab/LabSection.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace zorva::ui {

// One page on the Lab's navigation stack. Equal when case and payload are.
class LabRoute {
public:
    enum class Case {
        // A page of the index.
        section,
        // The editor of one prompt template (`template` is a keyword).
        template_,
        about,
        data,
    };

    [[nodiscard]] static LabRoute section(LabSection section) {
        return {Case::section, section, {}};
    }
    [[nodiscard]] static LabRoute template_(std::string id) {
        return {Case::template_, std::nullopt, std::move(id)};
    }
    [[nodiscard]] static LabRoute about() { return {Case::about, std::nullopt, {}}; }
    [[nodiscard]] static LabRoute data() { return {Case::data, std::nullopt, {}}; }

    [[nodiscard]] Case routeCase() const noexcept { return m_case; }
    // The section of a `section` route.
    [[nodiscard]] std::optional<LabSection> sectionValue() const noexcept { return m_section; }
    // The template identifier of a `template_` route; empty for the others.
    [[nodiscard]] const std::string &templateID() const noexcept { return m_templateID; }

    friend bool operator==(const LabRoute &, const LabRoute &) = default;

private:
    LabRoute(Case routeCase, std::optional<LabSection> section, std::string templateID)
        : m_case(routeCase)
        , m_section(section)
        , m_templateID(std::move(templateID)) {}

    Case m_case;
    std::optional<LabSection> m_section;
    std::string m_templateID;
};

} // namespace zorva::ui

template <>
struct std::hash<zorva::ui::LabRoute> {
    std::size_t operator()(const zorva::ui::LabRoute &route) const noexcept {
        std::size_t seed = static_cast<std::size_t>(route.routeCase());
        zorva::core::hashCombine(
            seed, route.sectionValue() ? static_cast<std::size_t>(*route.sectionValue()) + 1 : 0);
        zorva::core::hashCombine(seed, std::hash<std::string>{}(route.templateID()));
        return seed;
    }
};
