#pragma once

#include "ZorvaAgents/Tools/DataTransform.hpp"

#include <optional>
#include <string>

namespace zorva::agents::DataTransform {

// What compare() reads of a cell, worked out once so that a sort or an aggregate need not read
// a cell again for every comparison.
struct OrderKey {
    bool nullish = true;
    std::optional<double> number;
    std::string text; // in NFC, so that byte order is scalar order between equivalent texts
};

[[nodiscard]] OrderKey orderKey(const core::JSONValue &value);
// compare() of the two cells the keys were made from.
[[nodiscard]] int compareKeys(const OrderKey &a, const OrderKey &b) noexcept;

} // namespace zorva::agents::DataTransform
