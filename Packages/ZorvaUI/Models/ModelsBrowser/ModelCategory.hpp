#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <QString>

#include <array>
#include <string_view>
#include <utility>

namespace zorva::ui {

// A group of the Models tab's on-device catalogue; the raw value is the case name.
enum class ModelCategory {
    installed,
    recommended,
    all,
    reasoning,
    coding,
    vision,
    lightweight,
    experimental
};

[[nodiscard]] QString title(ModelCategory category);
[[nodiscard]] QString symbol(ModelCategory category);
// What the category lists, naming the computer with `deviceNoun` ("this computer").
[[nodiscard]] QString caption(ModelCategory category, const QString &deviceNoun);

// Which catalogue status a card must have.
enum class ModelStatusFilter { any, verified, experimental };
[[nodiscard]] QString title(ModelStatusFilter filter);

// Where the weights must come from.
enum class ModelSourceFilter { any, mirror, huggingFace };
[[nodiscard]] QString title(ModelSourceFilter filter);

} // namespace zorva::ui

template <>
struct zorva::core::EnumTraits<zorva::ui::ModelCategory> {
    using C = zorva::ui::ModelCategory;
    static constexpr std::array<std::pair<C, std::string_view>, 8> cases{{
        {C::installed, "installed"},
        {C::recommended, "recommended"},
        {C::all, "all"},
        {C::reasoning, "reasoning"},
        {C::coding, "coding"},
        {C::vision, "vision"},
        {C::lightweight, "lightweight"},
        {C::experimental, "experimental"},
    }};
};

template <>
struct zorva::core::EnumTraits<zorva::ui::ModelStatusFilter> {
    using F = zorva::ui::ModelStatusFilter;
    static constexpr std::array<std::pair<F, std::string_view>, 3> cases{{
        {F::any, "any"},
        {F::verified, "verified"},
        {F::experimental, "experimental"},
    }};
};

template <>
struct zorva::core::EnumTraits<zorva::ui::ModelSourceFilter> {
    using F = zorva::ui::ModelSourceFilter;
    static constexpr std::array<std::pair<F, std::string_view>, 3> cases{{
        {F::any, "any"},
        {F::mirror, "mirror"},
        {F::huggingFace, "huggingFace"},
    }};
};
