/*
 * Pins down how a cost is shown, stored and compared. The amount is optional and the basis says
 * where it came from; the label is built from both, and format picks the number of decimals from
 * the size of the amount. The stored form leaves out absent fields, and its basis names are
 * matched by exact spelling.
 */
#include "ZorvaCore/Budget/CostEstimate.hpp"

#include <gtest/gtest.h>

namespace zorva::core {
namespace {
namespace costEstimateTests {

using Basis = CostEstimate::Basis;

TEST(CostEstimate, FormatsDollarAmountsBySize) {
    struct Case {
        double amount;
        const char *text;
    };
    // Zero of either sign is "$0", and other amounts below 0.0001, negative ones included, share
    // one text. From there amounts get four decimals below 0.01, three below 1 and two from 1 up.
    // The decimals are chosen before rounding, so 0.9999 is still in the three-decimal range and
    // reads "$1.000".
    const Case cases[] = {
        {0, "$0"},
        {-0.0, "$0"},
        {0.00005, "< $0.0001"},
        {-3, "< $0.0001"},
        {0.0001, "$0.0001"},
        {0.00999, "$0.0100"},
        {0.5, "$0.500"},
        {0.9999, "$1.000"},
        {1, "$1.00"},
        {1234.5, "$1234.50"},
        {1234567.891, "$1234567.89"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(CostEstimate::format(c.amount), c.text) << c.amount;
    }
}

TEST(CostEstimate, LabelsByBasis) {
    struct Case {
        CostEstimate cost;
        const char *label;
    };
    // Both estimated bases get the approximation sign, a reported amount does not. The basis
    // outranks the amount: 0.5 with the unavailable basis still reads as unavailable, and
    // on-device use needs no amount. An estimate without an amount falls back to unavailable.
    const Case cases[] = {
        {{1.0, Basis::estimatedFromUsage, "2024-05-01"}, "\u2248 $1.00"},
        {{0.021, Basis::estimatedFromText, "2024-05-01"}, "\u2248 $0.021"},
        {{0.0123, Basis::reportedByProvider, std::nullopt}, "$0.012"},
        {CostEstimate::unavailable, "Cost unavailable"},
        {{0.5, Basis::unavailable, std::nullopt}, "Cost unavailable"},
        {CostEstimate::onDevice, "On device"},
        {{std::nullopt, Basis::onDevice, std::nullopt}, "On device"},
        {{std::nullopt, Basis::estimatedFromText, std::nullopt}, "Cost unavailable"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.cost.label(), c.label) << c.label;
    }
}

TEST(CostEstimate, CodedForm) {
    EXPECT_EQ(encode(CostEstimate::unavailable).serialized(), R"({"basis":"unavailable"})");
    const CostEstimate full{0.01025, Basis::estimatedFromUsage, "2024-05-01"};
    EXPECT_EQ(encode(full).serialized(),
              R"({"amountUSD":0.01025,"basis":"estimatedFromUsage","pricingAsOf":"2024-05-01"})");
    EXPECT_EQ(decode<CostEstimate>(encode(full)), full);
    EXPECT_EQ(decode<CostEstimate>(encode(CostEstimate::onDevice)), CostEstimate::onDevice);
    // An explicit null reads the same as a missing key.
    EXPECT_EQ(decode<CostEstimate>(*JSONValue::parse(R"({"basis":"onDevice","amountUSD":null})")),
              (CostEstimate{std::nullopt, Basis::onDevice, std::nullopt}));

    // The first two lack the required basis, the third has the wrong letter case, and the last
    // gives the amount as a string, which is not converted.
    for (const char *bad : {R"({})", R"({"amountUSD":1})", R"({"basis":"OnDevice"})",
                            R"({"basis":"estimatedFromUsage","amountUSD":"1"})"}) {
        EXPECT_THROW((void)decode<CostEstimate>(*JSONValue::parse(bad)), DecodingError) << bad;
    }
}

TEST(CostEstimate, BasisStoredNames) {
    EXPECT_EQ(fromRawValue<Basis>("estimatedFromText"), Basis::estimatedFromText);
    EXPECT_EQ(fromRawValue<Basis>("EstimatedFromText"), std::nullopt);
    EXPECT_EQ(allCases<Basis>().size(), 5u);
    EXPECT_EQ(rawValue(allCases<Basis>().front()), "reportedByProvider");
}

TEST(CostEstimate, EqualValuesHashAlike) {
    // 0.0 and -0.0 compare equal but differ in their bits, so a hash over the raw bits would break
    // the rule that equal values hash alike.
    const CostEstimate a{0.0, Basis::onDevice, std::nullopt};
    const CostEstimate b{-0.0, Basis::onDevice, std::nullopt};
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<CostEstimate>{}(a), std::hash<CostEstimate>{}(b));
    // An absent amount is not the same as an amount of zero.
    EXPECT_NE(CostEstimate::unavailable, (CostEstimate{0.0, Basis::unavailable, std::nullopt}));
}

} // namespace costEstimateTests
} // namespace
} // namespace zorva::core
