#pragma once

#include "ZorvaCore/Domain/Coding.hpp"

#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::core {

// A model's prices in US dollars per million tokens, and when and where they were read.
struct Pricing {
    double inputPerMTok = 0;
    double outputPerMTok = 0;
    // Input tokens read from the provider's prompt cache.
    std::optional<double> cachedInputPerMTok{};
    // Tokens written into the prompt cache.
    std::optional<double> cacheWritePerMTok{};
    // The date the prices were taken (year-month-day in the curated catalogue).
    std::string asOf{};
    std::optional<std::string> sourceURL{};

    // Input and output both cost exactly nothing; cache prices are not looked at.
    [[nodiscard]] bool isFree() const { return inputPerMTok == 0 && outputPerMTok == 0; }

    static constexpr auto fields() {
        return std::tuple{field("inputPerMTok", &Pricing::inputPerMTok),
                          field("outputPerMTok", &Pricing::outputPerMTok),
                          field("cachedInputPerMTok", &Pricing::cachedInputPerMTok),
                          field("cacheWritePerMTok", &Pricing::cacheWritePerMTok),
                          field("asOf", &Pricing::asOf),
                          field("sourceURL", &Pricing::sourceURL)};
    }
    friend bool operator==(const Pricing &a, const Pricing &b) { return equalFields(a, b); }
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::Pricing> : zorva::core::FieldHash<zorva::core::Pricing> {};
