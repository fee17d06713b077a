/*
 * Adds up the cost of turns and judges how far the sum can be relied on. Each estimate added
 * raises exactly one of the known, unknown and on-device counters; estimated turns are a subset of
 * the known ones. total() reads these counters first and gives the sum only when they allow it.
 */
#include "ZorvaAgents/AgentModel/CostLedger.hpp"

#include <cmath>

namespace zorva::agents {
namespace {

double nonNegative(double amount) {
    // The comparison is false for NaN as well, so NaN also becomes 0.
    return amount > 0 ? amount : 0;
}

} // namespace

void CostLedger::add(const core::CostEstimate &estimate) {
    using Basis = core::CostEstimate::Basis;
    switch (estimate.basis) {
    case Basis::unavailable:
        ++m_unknownTurns;
        return;
    case Basis::onDevice:
        ++m_onDeviceTurns;
        return;
    case Basis::reportedByProvider:
    case Basis::estimatedFromUsage:
    case Basis::estimatedFromText:
        break;
    }
    // Checked before adding, since a single NaN would turn the sum into NaN for good.
    if (!estimate.amountUSD || std::isnan(*estimate.amountUSD)) {
        ++m_unknownTurns;
        return;
    }
    m_knownUSD += nonNegative(*estimate.amountUSD);
    ++m_knownTurns;
    if (estimate.basis != Basis::reportedByProvider) {
        ++m_estimatedTurns;
    }
    if (estimate.pricingAsOf) {
        m_pricingAsOf = estimate.pricingAsOf;
    }
}

void CostLedger::absorb(const CostLedger &other) {
    m_knownUSD += nonNegative(other.m_knownUSD);
    m_knownTurns += other.m_knownTurns;
    m_unknownTurns += other.m_unknownTurns;
    m_onDeviceTurns += other.m_onDeviceTurns;
    m_estimatedTurns += other.m_estimatedTurns;
    if (other.m_pricingAsOf) {
        m_pricingAsOf = other.m_pricingAsOf;
    }
}

CostLedger CostLedger::fromJSON(const core::JSONValue &json, const core::CodingOptions &options) {
    auto ledger = core::decodeFields(core::CodingReader(json, options), CostLedger{});
    // Decoding fills the fields without going through add(), so its lower bound is restored here.
    ledger.m_knownUSD = nonNegative(ledger.m_knownUSD);
    return ledger;
}

core::CostEstimate CostLedger::total() const {
    // A ledger without any turns is unavailable too, rather than a cost of 0.
    if (m_unknownTurns > 0 || m_knownTurns + m_onDeviceTurns == 0) {
        return core::CostEstimate::unavailable;
    }
    if (m_knownTurns == 0) {
        return core::CostEstimate::onDevice;
    }
    // One estimated turn among nine reported ones is enough to mark the sum as estimated.
    return core::CostEstimate{m_knownUSD,
                              m_estimatedTurns > 0 ? core::CostEstimate::Basis::estimatedFromUsage
                                                   : core::CostEstimate::Basis::reportedByProvider,
                              m_pricingAsOf};
}

} // namespace zorva::agents
