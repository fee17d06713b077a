#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>

namespace zorva::local {

// How hard the user lets the device be driven for on-device models.
enum class InferenceProfile { performance, balanced, efficiency, adaptive };

[[nodiscard]] std::string_view title(InferenceProfile profile) noexcept;
// One or two sentences for the profile picker, naming this device.
[[nodiscard]] std::string summary(InferenceProfile profile);

} // namespace zorva::local

template <>
struct zorva::core::EnumTraits<zorva::local::InferenceProfile> {
    static constexpr std::array<std::pair<zorva::local::InferenceProfile, std::string_view>, 4>
        cases{{
            {zorva::local::InferenceProfile::performance, "performance"},
            {zorva::local::InferenceProfile::balanced, "balanced"},
            {zorva::local::InferenceProfile::efficiency, "efficiency"},
            {zorva::local::InferenceProfile::adaptive, "adaptive"},
        }};
};
