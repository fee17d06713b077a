#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace zorva::agents {

// An instruction-like passage found in a tool's output.
struct InjectionFinding {
    enum class Category { overridesInstructions, requestsSecrets, requestsToolUse, exfiltration };

    Category category = Category::overridesInstructions;
    // The matched passage on one line, cut and with key-like values masked.
    std::string excerpt;

    static constexpr auto fields() {
        return std::tuple{core::field("category", &InjectionFinding::category),
                          core::field("excerpt", &InjectionFinding::excerpt)};
    }
    friend bool operator==(const InjectionFinding &a, const InjectionFinding &b) {
        return core::equalFields(a, b);
    }
};

// The phrase used in warnings and on screen ("asks for secrets or keys").
[[nodiscard]] std::string_view label(InjectionFinding::Category category);

} // namespace zorva::agents

template <>
struct zorva::core::EnumTraits<zorva::agents::InjectionFinding::Category> {
    using C = zorva::agents::InjectionFinding::Category;
    static constexpr std::array<std::pair<C, std::string_view>, 4> cases{{
        {C::overridesInstructions, "overridesInstructions"},
        {C::requestsSecrets, "requestsSecrets"},
        {C::requestsToolUse, "requestsToolUse"},
        {C::exfiltration, "exfiltration"},
    }};
};

template <>
struct std::hash<zorva::agents::InjectionFinding>
    : zorva::core::FieldHash<zorva::agents::InjectionFinding> {};
