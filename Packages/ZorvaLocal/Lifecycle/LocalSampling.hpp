#pragma once

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <optional>
#include <tuple>

namespace zorva::local {

// The sampling settings of one on-device generation: a request's values with defaults, odd
// numbers replaced and ranges clamped.
struct LocalSampling {
    float temperature = 0.7F;
    float topP = 0.95F;
    std::int64_t topK = 0; // 0: not set
    std::optional<float> repetitionPenalty;

    LocalSampling() = default;
    explicit LocalSampling(const core::GenerationParameters &parameters);

    static constexpr auto fields() {
        using S = LocalSampling;
        return std::tuple{core::field("temperature", &S::temperature),
                          core::field("topP", &S::topP), core::field("topK", &S::topK),
                          core::field("repetitionPenalty", &S::repetitionPenalty)};
    }
    friend bool operator==(const LocalSampling &a, const LocalSampling &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::LocalSampling>
    : zorva::core::FieldHash<zorva::local::LocalSampling> {};
