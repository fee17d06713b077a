/*
 * Checks how a run's spending is added up from single estimates and merged from one ledger into
 * another. Each add changes the known sum, the turn counters and the basis, from which total and
 * isComplete are derived. One turn without a price is enough to make the total unavailable, so a
 * partial sum is not shown as the whole cost. The coded form must restore an equal ledger.
 */
#include "ZorvaAgents/AgentModel/CostLedger.hpp"
#include "ZorvaCore/Tests/TestJSON.hpp"

#include <gtest/gtest.h>

namespace zorva::agents {
namespace {
namespace costLedgerTests {

using core::CostEstimate;
using Basis = CostEstimate::Basis;

CostEstimate estimate(std::optional<double> amount, Basis basis,
                      std::optional<std::string> asOf = std::nullopt) {
    return CostEstimate{amount, basis, std::move(asOf)};
}

TEST(CostLedger, Totals) {
    CostLedger empty;
    EXPECT_EQ(empty.total(), CostEstimate::unavailable);
    // Nothing has been added, so no price is missing, even though there is no total to show
    // either.
    EXPECT_TRUE(empty.isComplete());

    CostLedger device;
    // The amount of an on-device turn is ignored: 0.5 goes in and the known sum stays 0.
    device.add(estimate(0.5, Basis::onDevice));
    EXPECT_EQ(device.total(), CostEstimate::onDevice);
    EXPECT_EQ(device.knownUSD(), 0.0);
    device.add(estimate(0.002, Basis::reportedByProvider));
    EXPECT_EQ(device.total(), estimate(0.002, Basis::reportedByProvider));

    CostLedger mixed;
    mixed.add(estimate(0.25, Basis::reportedByProvider, "2026-01-01"));
    mixed.add(estimate(0.5, Basis::estimatedFromText));
    // 0.25 + 0.5 = 0.75. Mixing a reported and an estimated turn makes the whole an estimate, and
    // the only pricing date is kept.
    EXPECT_EQ(mixed.total(), estimate(0.75, Basis::estimatedFromUsage, "2026-01-01"));
    EXPECT_EQ(mixed.estimatedTurns(), 1);

    // The missing amount decides, whatever the basis says, and a priced turn added later does not
    // repair the total.
    for (const auto &unpriced : {estimate(std::nullopt, Basis::unavailable),
                                 estimate(std::nullopt, Basis::reportedByProvider),
                                 estimate(std::nullopt, Basis::estimatedFromUsage),
                                 estimate(std::nullopt, Basis::estimatedFromText)}) {
        CostLedger ledger = mixed;
        ledger.add(unpriced);
        ledger.add(estimate(1.0, Basis::reportedByProvider));
        EXPECT_EQ(ledger.total(), CostEstimate::unavailable);
        EXPECT_FALSE(ledger.isComplete());
    }
}

// A negative amount (a stored or vendor figure, or a negative price) would lower the spending the
// cost limit is checked against; it counts as a known turn of cost 0.
TEST(CostLedger, NegativeAmountsCountAsZero) {
    CostLedger ledger;
    ledger.add(estimate(0.05, Basis::reportedByProvider));
    ledger.add(estimate(-1.0, Basis::estimatedFromUsage, "2026-03-01"));
    EXPECT_EQ(ledger.knownUSD(), 0.05);
    EXPECT_EQ(ledger.knownTurns(), 2);
    // The sum stays 0.05, yet the turn still leaves its mark: the basis becomes an estimate and
    // its date is taken over.
    EXPECT_EQ(ledger.total(), estimate(0.05, Basis::estimatedFromUsage, "2026-03-01"));

    // Nor does a decoded ledger bring a negative sum in.
    const auto decoded = core::decode<CostLedger>(core::testing::json(
        R"({"knownUSD": -3.5, "knownTurns": 1, "unknownTurns": 0, "onDeviceTurns": 0,
            "estimatedTurns": 0})"));
    EXPECT_EQ(decoded.knownUSD(), 0.0);
    CostLedger parent;
    parent.add(estimate(0.25, Basis::reportedByProvider));
    parent.absorb(decoded);
    EXPECT_EQ(parent.knownUSD(), 0.25);
}

TEST(CostLedger, AbsorbAndCodedForm) {
    CostLedger parent;
    parent.add(estimate(0.1, Basis::estimatedFromUsage, "2026-02-01"));
    const auto before = parent;
    parent.absorb(CostLedger{});
    EXPECT_EQ(parent, before);
    CostLedger child;
    child.add(estimate(0.2, Basis::reportedByProvider));
    parent.absorb(child);
    EXPECT_EQ(parent.knownTurns(), 2);
    // The child has no pricing date, so the parent keeps its own.
    EXPECT_EQ(parent.pricingAsOf(), "2026-02-01");
    CostLedger unpriced;
    unpriced.add(CostEstimate::unavailable);
    parent.absorb(unpriced);
    EXPECT_FALSE(parent.isComplete());

    EXPECT_EQ(core::decode<CostLedger>(core::encode(parent)), parent);
    EXPECT_EQ(core::encode(CostLedger{})["pricingAsOf"], nullptr);
    // Lacks estimatedTurns, which is required; pricingAsOf may be left out, as in the negative
    // ledger decoded above.
    EXPECT_THROW((void)core::decode<CostLedger>(core::testing::json(
                     R"({"knownUSD": 0, "knownTurns": 0, "unknownTurns": 0, "onDeviceTurns": 0})")),
                 core::DecodingError);
}

} // namespace costLedgerTests
} // namespace
} // namespace zorva::agents
