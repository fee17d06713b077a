#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::ui {

// The operation running on one on-device model, shown as a progress label by every view of it.
enum class LocalModelOperation { loading, unloading, switching, verifying, repairing };

[[nodiscard]] std::string_view label(LocalModelOperation operation) noexcept;

} // namespace zorva::ui

template <>
struct zorva::core::EnumTraits<zorva::ui::LocalModelOperation> {
    using O = zorva::ui::LocalModelOperation;
    static constexpr std::array<std::pair<O, std::string_view>, 5> cases{{
        {O::loading, "loading"},
        {O::unloading, "unloading"},
        {O::switching, "switching"},
        {O::verifying, "verifying"},
        {O::repairing, "repairing"},
    }};
};
