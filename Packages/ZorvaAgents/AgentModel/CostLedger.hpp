#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

namespace zorva::agents {

// A run's money, keeping known, estimated, on-device and unpriced turns apart.
class CostLedger {
public:
    [[nodiscard]] double knownUSD() const { return m_knownUSD; }
    [[nodiscard]] std::int64_t knownTurns() const { return m_knownTurns; }
    [[nodiscard]] std::int64_t unknownTurns() const { return m_unknownTurns; }
    [[nodiscard]] std::int64_t onDeviceTurns() const { return m_onDeviceTurns; }
    // Known turns whose amount was estimated rather than reported.
    [[nodiscard]] std::int64_t estimatedTurns() const { return m_estimatedTurns; }
    [[nodiscard]] const std::optional<std::string> &pricingAsOf() const { return m_pricingAsOf; }

    // A negative amount counts as a known turn of cost 0, one that is not a number as an
    // unpriced turn: spending never goes below zero, so a cost limit holds.
    void add(const core::CostEstimate &estimate);
    // A finished sub-agent's ledger.
    void absorb(const CostLedger &other);
    // One unpriced turn makes the whole total unavailable.
    [[nodiscard]] core::CostEstimate total() const;
    [[nodiscard]] bool isComplete() const { return m_unknownTurns == 0; }

    static constexpr auto fields() {
        using core::field;
        return std::tuple{field("knownUSD", &CostLedger::m_knownUSD),
                          field("knownTurns", &CostLedger::m_knownTurns),
                          field("unknownTurns", &CostLedger::m_unknownTurns),
                          field("onDeviceTurns", &CostLedger::m_onDeviceTurns),
                          field("estimatedTurns", &CostLedger::m_estimatedTurns),
                          field("pricingAsOf", &CostLedger::m_pricingAsOf)};
    }
    // The coded form by its fields, a negative sum read as 0.
    static CostLedger fromJSON(const core::JSONValue &json, const core::CodingOptions &options);
    friend bool operator==(const CostLedger &a, const CostLedger &b) {
        return core::equalFields(a, b);
    }

private:
    double m_knownUSD = 0;
    std::int64_t m_knownTurns = 0;
    std::int64_t m_unknownTurns = 0;
    std::int64_t m_onDeviceTurns = 0;
    std::int64_t m_estimatedTurns = 0;
    std::optional<std::string> m_pricingAsOf;
};

} // namespace zorva::agents

template <>
struct std::hash<zorva::agents::CostLedger> : zorva::core::FieldHash<zorva::agents::CostLedger> {};
