/*
 * Checks how TokenUsage bounds, adds, merges, stores and compares token counts and a cost. Two
 * kinds of value run through the tests: those from the constructor, which are made sane, and those
 * set on fields or decoded from JSON, which are kept as given. The adding and merging functions
 * therefore have to cope with negative and huge input themselves. Throughout, an absent count
 * means not reported and is kept apart from zero.
 */
#include "TestJSON.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace zorva::core {
namespace {
namespace tokenUsageTests {

using Count = std::optional<std::int64_t>;
// The upper bound for a count; larger values are cut down to it, not refused.
constexpr std::int64_t trillion = TokenUsage::maxCount;

using testing::json;

TEST(TokenUsage, ConstructorKeepsCountsAndCostSane) {
    // A negative count becomes absent, one above the limit becomes the limit, and zero stays zero,
    // for the cost as well.
    const TokenUsage usage(-5, 2'000'000'000'000, 0, trillion, trillion + 1, 0.0);
    EXPECT_EQ(usage.inputTokens, std::nullopt);
    EXPECT_EQ(usage.outputTokens, trillion);
    EXPECT_EQ(usage.cachedInputTokens, 0);
    EXPECT_EQ(usage.cacheWriteTokens, trillion);
    EXPECT_EQ(usage.reasoningTokens, trillion);
    EXPECT_EQ(usage.reportedCostUSD, 0.0);

    // A cost that is negative or not finite is dropped, while the counts beside it do not matter.
    for (const double bad : {-0.01, std::nan(""), std::numeric_limits<double>::infinity(),
                             -std::numeric_limits<double>::infinity()}) {
        EXPECT_EQ(TokenUsage(1, 1, {}, {}, {}, bad).reportedCostUSD, std::nullopt) << bad;
    }
    EXPECT_EQ(TokenUsage(1, 1, {}, {}, {}, 0.25).reportedCostUSD, 0.25);
    EXPECT_EQ(TokenUsage(), TokenUsage(std::nullopt));
}

TEST(TokenUsage, Sane) {
    const std::pair<Count, Count> cases[] = {
        {std::nullopt, std::nullopt},
        {-1, std::nullopt},
        {0, 0},
        {42, 42},
        {trillion, trillion},
        {trillion + 1, trillion},
        {std::numeric_limits<std::int64_t>::max(), trillion},
        {std::numeric_limits<std::int64_t>::min(), std::nullopt},
    };
    for (const auto &[in, out] : cases) {
        // The -999 only stands for an absent count in the failure message.
        EXPECT_EQ(TokenUsage::sane(in), out) << in.value_or(-999);
    }
}

TEST(TokenUsage, Sum) {
    EXPECT_EQ(TokenUsage::sum({}), std::nullopt);
    // With no usable count the result is absent, not 0, so nothing reported stays different from
    // zero used.
    EXPECT_EQ(TokenUsage::sum({std::nullopt, -3, std::nullopt}), std::nullopt);
    // The negative entry is skipped, not subtracted: the result is 5, not 2.
    EXPECT_EQ(TokenUsage::sum({5, std::nullopt, -3}), 5);
    EXPECT_EQ(TokenUsage::sum({0}), 0);
    EXPECT_EQ(TokenUsage::sum({trillion, trillion}), trillion);
    // Adding these two plainly would overflow a 64-bit integer; the result must be the limit
    // instead.
    EXPECT_EQ(TokenUsage::sum({std::numeric_limits<std::int64_t>::max(), 1}), trillion);
    EXPECT_EQ(TokenUsage::sum({1200, 300, 45}), 1545);
}

TEST(TokenUsage, SumOfTwoAddsPresentValuesAndBoundsThem) {
    const TokenUsage a(10, std::nullopt, 1, std::nullopt, std::nullopt, 0.5);
    const TokenUsage b(5, 7, std::nullopt, std::nullopt, std::nullopt, 0.25);
    const TokenUsage total = TokenUsage::sum(a, b);
    // A value present on one side is taken as it is (output 7, cached 1), and a field absent on
    // both sides stays absent. Present pairs are added: 10 + 5 = 15 and 0.5 + 0.25 = 0.75.
    EXPECT_EQ(total, TokenUsage(15, 7, 1, std::nullopt, std::nullopt, 0.75));
    TokenUsage huge;
    // Assigning the field goes round the constructor's limit, so sum has to bound the value
    // itself.
    huge.inputTokens = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(TokenUsage::sum(huge, huge).inputTokens, TokenUsage::maxCount);
    EXPECT_EQ(TokenUsage::sum({}, {}), TokenUsage());
}

TEST(TokenUsage, SumOfTwoNeverGoesBelowZero) {
    // As decoded from outside JSON, which keeps what it is given.
    TokenUsage negative;
    negative.inputTokens = -30;
    negative.outputTokens = -5;
    negative.reportedCostUSD = -7.998;
    const TokenUsage positive(100, std::nullopt, std::nullopt, std::nullopt, std::nullopt, 0.5);
    // The negative side counts as absent: input stays 100, not 70, and output stays absent, not 0.
    // Both argument orders must agree.
    EXPECT_EQ(TokenUsage::sum(positive, negative), positive);
    EXPECT_EQ(TokenUsage::sum(negative, positive), positive);
    EXPECT_EQ(TokenUsage::sum(negative, negative), TokenUsage());
}

TEST(TokenUsage, TotalTokens) {
    // The cached and reasoning counts are set to 1000 to show that neither is added to the total:
    // 3 and 4 still give 7.
    const auto withFields = [](Count input, Count output) {
        TokenUsage usage;
        usage.inputTokens = input;
        usage.outputTokens = output;
        usage.cachedInputTokens = 1000;
        usage.reasoningTokens = 1000;
        return usage;
    };
    constexpr auto largest = std::numeric_limits<std::int64_t>::max();
    // The total is absent only when both sides are; a lone -10 gives 0. It saturates at the
    // largest 64-bit value, not at maxCount as sum does.
    const std::tuple<Count, Count, Count> cases[] = {
        {std::nullopt, 7, 7},
        {3, std::nullopt, 3},
        {std::nullopt, std::nullopt, std::nullopt},
        {3, 4, 7},
        // Direct assignment is not checked: negative sides count as 0, the sum saturates.
        {-10, 4, 4},
        {-10, std::nullopt, 0},
        {largest, largest, largest},
        {largest - 1, 1, largest},
    };
    for (const auto &[input, output, total] : cases) {
        EXPECT_EQ(withFields(input, output).totalTokens(), total)
            << input.value_or(-1) << " + " << output.value_or(-1);
    }
}

TEST(TokenUsage, MergedOverridesFieldByField) {
    const TokenUsage older(100, 50, 10, 5, 20, 0.5);
    const TokenUsage newer(std::nullopt, 30, std::nullopt, 7);
    const auto merged = older.merged(newer);
    // Fields that newer reports replace the old ones and are not added: output becomes 30, not 80,
    // and cache writes 7, not 12. Those it leaves out keep the older values, here 100, 10, 20 and
    // the cost.
    EXPECT_EQ(merged, TokenUsage(100, 30, 10, 7, 20, 0.5));
    // A newer cost wins; a newer report without one keeps the older cost.
    EXPECT_EQ(older.merged(TokenUsage(1, {}, {}, {}, {}, 0.1)).reportedCostUSD, 0.1);
    EXPECT_EQ(TokenUsage(1, {}, {}, {}, {}, 0.1).merged(TokenUsage(2)).reportedCostUSD, 0.1);

    // Values set directly are made sane on the way through.
    TokenUsage raw;
    raw.inputTokens = -4;
    raw.outputTokens = 5 * trillion;
    raw.reportedCostUSD = -1;
    // Both sides are cleaned, so bad values do not get through whether they come from the older or
    // the newer report.
    EXPECT_EQ(TokenUsage().merged(raw), TokenUsage(std::nullopt, trillion));
    EXPECT_EQ(raw.merged(TokenUsage()), TokenUsage(std::nullopt, trillion));
}

TEST(TokenUsage, FoldingSuccessiveReports) {
    const TokenUsage reports[] = {TokenUsage(1200), TokenUsage(std::nullopt, 350),
                                  TokenUsage(std::nullopt, 400)};
    std::optional<TokenUsage> held;
    std::vector<TokenUsage> seen;
    for (const auto &report : reports) {
        // The first report has nothing to merge with and is taken as it is; later ones override it
        // field by field.
        held = held ? held->merged(report) : report;
        seen.push_back(*held);
    }
    EXPECT_EQ(seen[1], TokenUsage(1200, 350));
    // Successive reports hold running counts, so 400 replaces 350. Adding them would give 750
    // output tokens and a total of 1950 instead of 1600.
    EXPECT_EQ(seen[2], TokenUsage(1200, 400));
    EXPECT_EQ(seen[2].totalTokens(), 1600);
}

TEST(TokenUsage, CodedForm) {
    const TokenUsage full(1200, 350, 1000, 64, 128, 0.0125);
    // Keys are sorted by byte value, which puts cacheWriteTokens before cachedInputTokens, as a
    // capital W comes before a small d.
    EXPECT_EQ(encode(full).serialized(),
              R"({"cacheWriteTokens":64,"cachedInputTokens":1000,"inputTokens":1200,)"
              R"("outputTokens":350,"reasoningTokens":128,"reportedCostUSD":0.0125})");
    EXPECT_EQ(decode<TokenUsage>(encode(full)), full);

    // Absent counts are left out of the JSON, so an empty usage is an empty object and reads back
    // as equal.
    EXPECT_EQ(encode(TokenUsage()).serialized(), "{}");
    EXPECT_EQ(decode<TokenUsage>(json("{}")), TokenUsage());
    EXPECT_EQ(decode<TokenUsage>(json(R"({"inputTokens":null,"outputTokens":3})")),
              TokenUsage(std::nullopt, 3));

    // Stored values are taken as they are, without the constructor's limits.
    const auto unchecked = decode<TokenUsage>(
        json(R"({"inputTokens":-5,"outputTokens":2000000000000,"reportedCostUSD":-1})"));
    EXPECT_EQ(unchecked.inputTokens, -5);
    EXPECT_EQ(unchecked.outputTokens, 2'000'000'000'000);
    EXPECT_EQ(unchecked.reportedCostUSD, -1.0);

    // Types are strict: a number written as text, a fraction for a count, a boolean and an array
    // are errors, not converted or read as absent.
    for (const char *bad : {R"({"inputTokens":"12"})", R"({"outputTokens":1.5})",
                            R"({"reportedCostUSD":"0.1"})", R"({"reasoningTokens":true})", "[]"}) {
        EXPECT_THROW((void)decode<TokenUsage>(json(bad)), DecodingError) << bad;
    }
}

TEST(TokenUsage, EqualityAndHashing) {
    const TokenUsage base(1, 2, 3, 4, 5, 0.5);
    // Six copies of base, each changed in one field, so a field left out of the comparison or the
    // hash shows up at its own index.
    std::vector<TokenUsage> variants(6, base);
    variants[0].inputTokens = std::nullopt;
    variants[1].outputTokens = 0;
    variants[2].cachedInputTokens = 4;
    variants[3].cacheWriteTokens = std::nullopt;
    variants[4].reasoningTokens = 6;
    variants[5].reportedCostUSD = std::nullopt;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        EXPECT_NE(variants[i], base) << i;
        // Unequal values may in general share a hash; this asks only that these six do not collide
        // with base, so a change to the hash function could fail here without breaking equality.
        EXPECT_NE(std::hash<TokenUsage>{}(variants[i]), std::hash<TokenUsage>{}(base)) << i;
    }
    EXPECT_EQ(std::hash<TokenUsage>{}(TokenUsage(1, 2, 3, 4, 5, 0.5)),
              std::hash<TokenUsage>{}(base));
    // An absent count is not zero.
    EXPECT_NE(TokenUsage(0), TokenUsage());
}

} // namespace tokenUsageTests
} // namespace
} // namespace zorva::core
