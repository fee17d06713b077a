/*
 * Checks how token counts and prices become a cost in dollars, both after an answer (cost) and
 * before a request (preflight). The helpers build prices and usages, and table rows pair them with
 * an expected amount, basis and sometimes label. The rows also fix the precedence: on-device
 * providers first, then a usable reported cost, then an estimate from counts and prices, and
 * otherwise unavailable. Negative or non-finite figures must not pull an amount below zero.
 */
#include "TestJSON.hpp"
#include "ZorvaCore/Budget/UsageAccounting.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorva::core {
namespace {
namespace usageAccountingTests {

using Basis = CostEstimate::Basis;
using testing::json;

// Prices are dollars per million tokens, so a price of 2 makes 1000 tokens cost 0.002. A cache
// price left unset falls back to the input price. The date is fixed because estimates carry it as
// pricingAsOf.
Pricing prices(double input, double output, std::optional<double> cached = std::nullopt,
               std::optional<double> write = std::nullopt) {
    Pricing pricing;
    pricing.inputPerMTok = input;
    pricing.outputPerMTok = output;
    pricing.cachedInputPerMTok = cached;
    pricing.cacheWritePerMTok = write;
    pricing.asOf = "2025-01-15";
    return pricing;
}

// The input count includes cached and written tokens: 1500 input with 500 cached leaves 1000 at
// the full price. Reasoning tokens and reported cost stay unset here.
TokenUsage usage(std::optional<std::int64_t> input, std::optional<std::int64_t> output,
                 std::optional<std::int64_t> cached = std::nullopt,
                 std::optional<std::int64_t> written = std::nullopt) {
    return TokenUsage(input, output, cached, written, std::nullopt, std::nullopt);
}

TEST(UsageAccounting, CostOfAnAnswer) {
    struct Case {
        const char *name;
        std::optional<TokenUsage> usage;
        std::optional<Pricing> pricing;
        ProviderKind provider;
        CostEstimate cost;
    };
    // At prices of 2 and 8 these counts would cost 0.001, so a result of 0.0123 can only be the
    // reported figure.
    const auto reported = TokenUsage(100, 100, std::nullopt, std::nullopt, std::nullopt, 0.0123);
    const auto halfDollar = TokenUsage(100, 100, std::nullopt, std::nullopt, std::nullopt, 0.5);
    // Worked amounts, in millionths of a dollar: cached at its own price is 1000*2 + 500*0.5 +
    // 1000*8 = 10250; at the input price it is 1500*2 + 1000*8 = 11000. The cache-write row splits
    // 1000 input into 500 plain, 200 cached and 300 written: 1000 + 100 + 750 = 1850. A cached
    // count alone, without input or output, gives no estimate.
    const Case cases[] = {
        {"on device, even with a reported cost", halfDollar, prices(2, 8), ProviderKind::mlx,
         CostEstimate::onDevice},
        {"system model", usage(1, 1), prices(2, 8), ProviderKind::appleFoundation,
         CostEstimate::onDevice},
        {"no usage", std::nullopt, prices(2, 8), ProviderKind::openAI, CostEstimate::unavailable},
        {"reported, no prices",
         reported,
         std::nullopt,
         ProviderKind::openRouter,
         {0.0123, Basis::reportedByProvider, std::nullopt}},
        {"reported wins over prices",
         reported,
         prices(2, 8),
         ProviderKind::openRouter,
         {0.0123, Basis::reportedByProvider, std::nullopt}},
        {"no prices", usage(1000, 1000), std::nullopt, ProviderKind::openAI,
         CostEstimate::unavailable},
        {"no input or output counts", usage(std::nullopt, std::nullopt, 500), prices(2, 8),
         ProviderKind::openAI, CostEstimate::unavailable},
        {"cached input at its own price",
         usage(1500, 1000, 500),
         prices(2, 8, 0.5),
         ProviderKind::openAI,
         {0.01025, Basis::estimatedFromUsage, "2025-01-15"}},
        {"cached input at the input price",
         usage(1500, 1000, 500),
         prices(2, 8),
         ProviderKind::openAI,
         {0.011, Basis::estimatedFromUsage, "2025-01-15"}},
        {"cache writes",
         usage(1000, 0, 200, 300),
         prices(2, 8, 0.5, 2.5),
         ProviderKind::anthropic,
         {0.00185, Basis::estimatedFromUsage, "2025-01-15"}},
        // Cache counts above the input leave no negative uncached share: 0.5 * 800 + 2 * 900.
        {"cache counts above the input",
         usage(1000, 0, 800, 900),
         prices(4, 8, 0.5, 2),
         ProviderKind::anthropic,
         {0.0022, Basis::estimatedFromUsage, "2025-01-15"}},
        {"only output",
         usage(std::nullopt, 1000),
         prices(2, 8),
         ProviderKind::openAI,
         {0.008, Basis::estimatedFromUsage, "2025-01-15"}},
    };
    for (const auto &c : cases) {
        const auto cost = UsageAccounting::cost(c.usage, c.pricing, c.provider);
        EXPECT_EQ(cost.basis, c.cost.basis) << c.name;
        EXPECT_EQ(cost.pricingAsOf, c.cost.pricingAsOf) << c.name;
        // This stops the test on a mismatch, so the expected amount dereferenced below is known to
        // be set.
        ASSERT_EQ(cost.amountUSD.has_value(), c.cost.amountUSD.has_value()) << c.name;
        if (cost.amountUSD) {
            EXPECT_NEAR(*cost.amountUSD, *c.cost.amountUSD, 1e-12) << c.name;
        }
    }
    // A reported cost is shown without the approximation sign that estimates carry.
    EXPECT_EQ(UsageAccounting::cost(reported, std::nullopt, ProviderKind::openRouter).label(),
              "$0.012");
}

TEST(UsageAccounting, ReasoningTokensAreNotPricedApart) {
    // The 900 reasoning tokens are already part of the 1000 output tokens; pricing them again
    // would add 900*8/1e6 = 0.0072.
    const TokenUsage withReasoning(1000, 1000, std::nullopt, std::nullopt, 900, std::nullopt);
    EXPECT_EQ(UsageAccounting::cost(withReasoning, prices(2, 8), ProviderKind::openAI),
              UsageAccounting::cost(usage(1000, 1000), prices(2, 8), ProviderKind::openAI));
}

// A stored usage is read back as it was written, so its counts may be negative. They price as 0,
// and a reported cost that is negative or not finite is no reported cost.
TEST(UsageAccounting, StoredUsageNeverPricesBelowZero) {
    const auto stored = [](const char *text) { return decode<TokenUsage>(json(text)); };
    // JSON has no way to write NaN or infinity, so those two usages are decoded first and changed
    // in memory.
    auto notANumber = stored(R"({"inputTokens":100,"outputTokens":100})");
    notANumber.reportedCostUSD = std::numeric_limits<double>::quiet_NaN();
    auto infinite = notANumber;
    infinite.reportedCostUSD = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        TokenUsage usage;
        double amount;
        Basis basis;
        const char *label;
    };
    // A negative count is taken as 0 on its own and does not offset others: -1000 input with 1000
    // output costs 0.008, not 0.006. A dropped reported cost falls back to the estimate, 100*2 +
    // 100*8 = 1000 millionths, or 0.001. A reported zero is a real report and keeps its basis.
    // Labels show fewer decimals as the amount grows: 0.0080 has four, 16000000.00 two.
    const Case cases[] = {
        {"negative output", stored(R"({"outputTokens":-999750})"), 0, Basis::estimatedFromUsage,
         "\u2248 $0"},
        {"negative input", stored(R"({"inputTokens":-1000,"outputTokens":1000})"), 0.008,
         Basis::estimatedFromUsage, "\u2248 $0.0080"},
        {"only a negative input", stored(R"({"inputTokens":-5})"), 0, Basis::estimatedFromUsage,
         "\u2248 $0"},
        {"negative cached input",
         stored(R"({"inputTokens":1000,"cachedInputTokens":-500,"outputTokens":0})"), 0.002,
         Basis::estimatedFromUsage, "\u2248 $0.0020"},
        {"negative cache writes", stored(R"({"inputTokens":1000,"cacheWriteTokens":-400})"), 0.002,
         Basis::estimatedFromUsage, "\u2248 $0.0020"},
        {"every count negative",
         stored(R"({"inputTokens":-1,"outputTokens":-2,"cachedInputTokens":-3,)"
                R"("cacheWriteTokens":-4,"reasoningTokens":-5})"),
         0, Basis::estimatedFromUsage, "\u2248 $0"},
        {"counts above the kept maximum are priced as stored",
         stored(R"({"outputTokens":2000000000000})"), 16'000'000, Basis::estimatedFromUsage,
         "\u2248 $16000000.00"},
        {"negative reported cost",
         stored(R"({"inputTokens":100,"outputTokens":100,"reportedCostUSD":-7.998})"), 0.001,
         Basis::estimatedFromUsage, "\u2248 $0.0010"},
        {"reported cost not a number", notANumber, 0.001, Basis::estimatedFromUsage,
         "\u2248 $0.0010"},
        {"infinite reported cost", infinite, 0.001, Basis::estimatedFromUsage, "\u2248 $0.0010"},
        {"reported cost of zero", stored(R"({"outputTokens":-5,"reportedCostUSD":0})"), 0,
         Basis::reportedByProvider, "$0"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto cost = UsageAccounting::cost(c.usage, prices(2, 8), ProviderKind::openAI);
        EXPECT_EQ(cost.basis, c.basis);
        ASSERT_TRUE(cost.amountUSD);
        EXPECT_NEAR(*cost.amountUSD, c.amount, 1e-12);
        // The tolerance above would let a tiny negative amount through; this does not.
        EXPECT_GE(*cost.amountUSD, 0.0);
        EXPECT_EQ(cost.label(), c.label);
    }

    // The upper estimate takes its counts from callers and stored parameters alike.
    const auto negativeInput =
        UsageAccounting::preflight(-2000, 1000, prices(3, 15), ProviderKind::anthropic);
    // Only the output side counts: 1000*15/1e6 = 0.015. Using -2000 as given would bring it down
    // to 0.009.
    ASSERT_TRUE(negativeInput.amountUSD);
    EXPECT_NEAR(*negativeInput.amountUSD, 0.015, 1e-12);
    const auto negativeLimit =
        UsageAccounting::preflight(2000, -1000, prices(3, 15), ProviderKind::anthropic);
    // Here only the input counts, 2000*3/1e6 = 0.006; the negative limit would otherwise turn the
    // total into -0.009.
    ASSERT_TRUE(negativeLimit.amountUSD);
    EXPECT_NEAR(*negativeLimit.amountUSD, 0.006, 1e-12);
}

// Prices come from catalogues, vendors' lists and the user's endpoints: a negative or non-finite
// one prices its tokens at 0, so no turn costs less than nothing.
TEST(UsageAccounting, PricesBelowZeroOrNotFiniteCountAsZero) {
    const double infinite = std::numeric_limits<double>::infinity();
    struct Case {
        const char *name;
        Pricing pricing;
        double amount;
    };
    // 1000 input, of which 500 cached and 100 written; 10 output. A cache price of -900 once
    // made such a turn cost less than nothing.
    const auto counts = usage(1000, 10, 500, 100);
    // The counts leave 400 tokens at the plain input price. In the first row the cached 500 cost
    // nothing, and the 100 written follow the input price: 800 + 200 + 80 = 1080 millionths. A bad
    // cache price becomes 0 and does not fall back to the input price, whereas an unset one
    // follows the input price, even when that itself counts as 0.
    const Case cases[] = {
        {"negative cache price", prices(2, 8, -900), (2 * 400 + 2 * 100 + 8 * 10) / 1e6},
        {"negative cache-write price", prices(2, 8, 0.5, -50), (2 * 400 + 250 + 8 * 10) / 1e6},
        {"negative input price, cache prices following it", prices(-2, 8), 8 * 10 / 1e6},
        {"negative output price", prices(2, -8), (2 * 400 + 2 * 500 + 2 * 100) / 1e6},
        {"infinite input price", prices(infinite, 8), 8 * 10 / 1e6},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const auto cost = UsageAccounting::cost(counts, c.pricing, ProviderKind::anthropic);
        ASSERT_TRUE(cost.amountUSD);
        EXPECT_GE(*cost.amountUSD, 0.0);
        EXPECT_NEAR(*cost.amountUSD, c.amount, 1e-9);
    }
    const auto upper =
        UsageAccounting::preflight(1000, 1000, prices(-3, -15), ProviderKind::openAI);
    ASSERT_TRUE(upper.amountUSD);
    // Both prices count as 0, so no rounding enters and the comparison can be exact.
    EXPECT_EQ(*upper.amountUSD, 0.0);
}

TEST(UsageAccounting, PreflightUpperEstimate) {
    const auto estimate =
        UsageAccounting::preflight(2000, 1000, prices(3, 15, 0.1), ProviderKind::anthropic);
    // The whole input is charged at the full price, 2000*3 + 1000*15 = 21000 millionths. The
    // cached price of 0.1 is ignored, since counting on a cache hit would make this less than an
    // upper estimate.
    EXPECT_EQ(estimate.basis, Basis::estimatedFromText);
    EXPECT_EQ(estimate.pricingAsOf, "2025-01-15");
    ASSERT_TRUE(estimate.amountUSD);
    EXPECT_NEAR(*estimate.amountUSD, 0.021, 1e-12);
    EXPECT_EQ(estimate.label(), "\u2248 $0.021");

    EXPECT_EQ(UsageAccounting::preflight(2000, 1000, std::nullopt, ProviderKind::openAI),
              CostEstimate::unavailable);
    // On-device providers are settled before prices are looked at, so they cost nothing with or
    // without a price list.
    EXPECT_EQ(UsageAccounting::preflight(2000, 1000, prices(3, 15), ProviderKind::mlx),
              CostEstimate::onDevice);
    EXPECT_EQ(UsageAccounting::preflight(2000, 1000, std::nullopt, ProviderKind::appleFoundation),
              CostEstimate::onDevice);
}

} // namespace usageAccountingTests
} // namespace
} // namespace zorva::core
