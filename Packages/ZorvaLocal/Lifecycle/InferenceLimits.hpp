#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaLocal/Lifecycle/DeviceConditions.hpp"
#include "ZorvaLocal/Lifecycle/InferenceProfile.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::local {

// The caps a profile puts on a generation under the present conditions.
struct InferenceLimits {
    std::optional<std::int64_t> contextCap;
    std::optional<std::int64_t> maxOutputTokens;
    // Seconds an unused model may stay in memory; absent: no idle unload.
    std::optional<double> unloadAfterIdle;
    // The profile whose limits these are (what adaptive resolved to).
    InferenceProfile applied = InferenceProfile::balanced;
    // Why shorter limits apply, for the user.
    std::optional<std::string> note;

    [[nodiscard]] static InferenceLimits resolve(InferenceProfile profile,
                                                 const DeviceConditions &conditions);

    // Lowers the parameters' context length and maximum output to the caps; never raises them.
    void apply(core::GenerationParameters &parameters) const;

    static constexpr auto fields() {
        using L = InferenceLimits;
        return std::tuple{core::field("contextCap", &L::contextCap),
                          core::field("maxOutputTokens", &L::maxOutputTokens),
                          core::field("unloadAfterIdle", &L::unloadAfterIdle),
                          core::field("applied", &L::applied), core::field("note", &L::note)};
    }
    friend bool operator==(const InferenceLimits &a, const InferenceLimits &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::InferenceLimits>
    : zorva::core::FieldHash<zorva::local::InferenceLimits> {};
