/*
 * Checks usage records and aggregates as plain values, without the usage queries built on them.
 * Records are built from optional token counts and costs, then inserted into a temporary store and
 * read back, both as raw columns and through the record mapping. Further tests hold the stored
 * names to exact spelling and check an aggregate's coded form, equality, hash and token sum. Each
 * test that needs a database opens its own, so no rows pass between tests.
 */
#include "TemporaryStore.hpp"
#include "ZorvaPersistence/Records/UsageAggregate.hpp"
#include "ZorvaPersistence/Records/UsageGrouping.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>

namespace zorva::persistence {
namespace {
namespace usageRecordTests {

using core::CostEstimate;
using core::ModelRef;
using core::ProviderKind;
using core::TokenUsage;
using testing::at;
using testing::TemporaryStore;

const ModelRef gpt(ProviderKind::openAI, "gpt-4o");

// The last two fields are set on each usage although UsageRecord's checks name neither. The
// reported cost of 9.5 shows that a record takes its cost from the estimate alone: the "output
// only" case passes no estimate and expects no cost.
core::TokenUsage usage(std::optional<std::int64_t> input, std::optional<std::int64_t> output,
                       std::optional<std::int64_t> cached, std::optional<std::int64_t> reasoning) {
    TokenUsage u;
    u.inputTokens = input;
    u.outputTokens = output;
    u.cachedInputTokens = cached;
    u.reasoningTokens = reasoning;
    u.cacheWriteTokens = 999;
    u.reportedCostUSD = 9.5;
    return u;
}

TEST(UsageRecord, BuiltFromAnAnswer) {
    struct Case {
        const char *name;
        std::optional<TokenUsage> usage;
        std::optional<CostEstimate> cost;
        std::int64_t input, output, cached, reasoning;
        std::optional<double> costUSD;
        CostEstimate::Basis basis;
    };
    // Missing counts become 0, while a missing cost stays absent with the basis unavailable. An
    // estimate without an amount still hands on its basis, so the two fields vary independently.
    // The count of -3 is stored unchanged; it is the sums over rows that treat negatives as 0.
    const Case cases[] = {
        {"nothing known", std::nullopt, std::nullopt, 0, 0, 0, 0, std::nullopt,
         CostEstimate::Basis::unavailable},
        {"output only", usage(std::nullopt, 120, std::nullopt, std::nullopt), std::nullopt, 0, 120,
         0, 0, std::nullopt, CostEstimate::Basis::unavailable},
        {"every count", usage(1000, 250, 400, 50),
         CostEstimate{0.0125, CostEstimate::Basis::estimatedFromUsage, "2025-01-01"}, 1000, 250,
         400, 50, 0.0125, CostEstimate::Basis::estimatedFromUsage},
        {"cost without amount", usage(10, 5, std::nullopt, std::nullopt),
         CostEstimate{std::nullopt, CostEstimate::Basis::estimatedFromUsage, std::nullopt}, 10, 5,
         0, 0, std::nullopt, CostEstimate::Basis::estimatedFromUsage},
        {"negative counts are kept", usage(-3, 0, 0, 0), CostEstimate::onDevice, -3, 0, 0, 0, 0.0,
         CostEstimate::Basis::onDevice},
    };
    for (const auto &c : cases) {
        const UsageRecord record("U", at(1), gpt, c.usage, c.cost, UsageOrigin::arena, "S1");
        EXPECT_EQ(record.inputTokens, c.input) << c.name;
        EXPECT_EQ(record.outputTokens, c.output) << c.name;
        EXPECT_EQ(record.cachedInputTokens, c.cached) << c.name;
        EXPECT_EQ(record.reasoningTokens, c.reasoning) << c.name;
        EXPECT_EQ(record.costUSD, c.costUSD) << c.name;
        EXPECT_EQ(record.costBasis, c.basis) << c.name;
        EXPECT_EQ(record.provider, ProviderKind::openAI) << c.name;
        EXPECT_EQ(record.modelID, "gpt-4o") << c.name;
        EXPECT_EQ(record.endpointID, std::nullopt) << c.name;
        EXPECT_EQ(record.origin, UsageOrigin::arena) << c.name;
        EXPECT_EQ(record.originID, "S1") << c.name;
        EXPECT_EQ(record.date, at(1)) << c.name;
    }
    // The endpoint comes from the model reference, so it is set here and absent for the model used
    // in the loop.
    const UsageRecord custom("U", at(1), ModelRef(ProviderKind::custom, "llama", "E1"),
                             std::nullopt, std::nullopt, UsageOrigin::other, std::nullopt);
    EXPECT_EQ(custom.provider, ProviderKind::custom);
    EXPECT_EQ(custom.endpointID, "E1");
}

TEST(UsageRecord, ColumnsAndRoundTrip) {
    TemporaryStore t;
    // Half a second is exact in binary and a whole number of microseconds, so the date can be
    // compared for equality after the round trip.
    const UsageRecord bare("U1", at(720'000'000.5), gpt, std::nullopt, std::nullopt,
                           UsageOrigin::conversation, "C1");
    const UsageRecord priced(
        "U2", at(720'000'001), ModelRef(ProviderKind::custom, "m", "E1"), usage(1, 2, 3, 4),
        CostEstimate{0.5, CostEstimate::Basis::reportedByProvider, std::nullopt},
        UsageOrigin::promptStudio, std::nullopt);
    t.store.write([&](Database &db) {
        records::insert(db, bare);
        records::insert(db, priced);
    });
    t.store.read([&](Database &db) {
        db.forEachRow("SELECT inputTokens, outputTokens, cachedInputTokens, reasoningTokens,"
                      " costUSD IS NULL, costBasis, endpointID IS NULL, provider, origin, date"
                      " FROM usage WHERE id = 'U1'",
                      {}, [](const Row &row) {
                          // Columns 0 to 3 are the token counts, stored as 0 when no usage is
                          // known, whereas the unknown cost in column 4 is NULL. That difference
                          // lets queries tell unpriced rows from free ones.
                          for (int i = 0; i < 4; ++i) {
                              EXPECT_EQ(row.get<std::int64_t>(i), 0) << row.columnName(i);
                          }
                          EXPECT_EQ(row.get<std::int64_t>(4), 1);
                          EXPECT_EQ(row.get<std::string>(5), "unavailable");
                          EXPECT_EQ(row.get<std::int64_t>(6), 1);
                          EXPECT_EQ(row.get<std::string>(7), "openAI");
                          EXPECT_EQ(row.get<std::string>(8), "conversation");
                          EXPECT_DOUBLE_EQ(row.get<double>(9), 720'000'000.5);
                      });
        EXPECT_EQ(db.fetchValue<std::string>("SELECT endpointID FROM usage WHERE id = 'U2'"), "E1");
        EXPECT_EQ(records::find<UsageRecord>(db, "U1"), bare);
        EXPECT_EQ(records::find<UsageRecord>(db, "U2"), priced);
    });
    // Inserting a used id again fails instead of replacing the row.
    EXPECT_THROW(t.store.write([&](Database &db) { records::insert(db, bare); }), SQLiteError);
}

TEST(UsageRecord, StoredNamesAreReadStrictly) {
    // Two of these names differ from real ones by case alone, so matching must be exact. SQLite
    // keeps text it cannot convert even in a number column, which is how 'many' gets into a token
    // count.
    const char *corruptions[] = {
        "origin = 'chat'",       "origin = 'Arena'",     "provider = 'OpenAI'",
        "costBasis = 'guessed'", "inputTokens = 'many'",
    };
    for (const char *corruption : corruptions) {
        // A new store for each corruption lets the id U1 be reused and leaves one damaged column
        // as the sole reason for the throw.
        TemporaryStore t;
        t.store.write([&](Database &db) {
            records::insert(db, UsageRecord("U1", at(1), gpt, std::nullopt, std::nullopt,
                                            UsageOrigin::arena, std::nullopt));
            db.execute(std::string("UPDATE usage SET ") + corruption);
        });
        t.store.read([&](Database &db) {
            // One bad row makes the whole fetch throw here, unlike usageRecords, which leaves such
            // rows out of its list.
            EXPECT_THROW((void)records::fetchAll<UsageRecord>(db, "SELECT * FROM usage"),
                         core::DecodingError)
                << corruption;
        });
    }
}

TEST(UsageOrigin, CasesInOrderAndStrictNames) {
    using core::rawValue;
    std::vector<std::string_view> names;
    for (const auto origin : core::allCases<UsageOrigin>()) {
        names.push_back(rawValue(origin));
    }
    // The order is part of the check as well as the spelling: inserting or moving a case changes
    // this list.
    EXPECT_EQ(names, (std::vector<std::string_view>{"conversation", "arena", "agent",
                                                    "promptStudio", "benchmark", "other"}));
    EXPECT_EQ(core::fromRawValue<UsageOrigin>("promptStudio"), UsageOrigin::promptStudio);
    EXPECT_EQ(core::fromRawValue<UsageOrigin>("PromptStudio"), std::nullopt);
    EXPECT_NE(UsageGrouping::day, UsageGrouping::origin);
}

TEST(UsageAggregate, TotalTokensCodedFormAndIdentity) {
    UsageAggregate aggregate;
    aggregate.key = "openAI|gpt-4o";
    aggregate.label = "GPT-4o";
    aggregate.requests = 3;
    aggregate.inputTokens = 1000;
    aggregate.outputTokens = 250;
    aggregate.cachedInputTokens = 400;
    aggregate.reasoningTokens = 50;
    aggregate.costUSD = 0.25;
    aggregate.unpricedRequests = 1;
    // Input plus output, 1000 + 250 = 1250; the 400 cached and 50 reasoning tokens are not added.
    EXPECT_EQ(aggregate.totalTokens(), 1250);
    EXPECT_EQ(aggregate.id(), "openAI|gpt-4o");

    const auto json = core::encode(aggregate);
    EXPECT_EQ(json.objectValue()->size(), 9u);
    EXPECT_EQ(core::decode<UsageAggregate>(json), aggregate);
    // Removes one member at a time from a full copy, so each of the nine is shown to be required,
    // with no default filled in when decoding.
    for (const auto &[key, value] : *json.objectValue()) {
        auto object = *json.objectValue();
        object.erase(key);
        EXPECT_THROW((void)core::decode<UsageAggregate>(core::JSONValue(object)),
                     core::DecodingError)
            << key;
    }

    auto other = aggregate;
    other.unpricedRequests = 0;
    EXPECT_NE(other, aggregate);

    // Canonically equivalent texts and a zero of either sign are the same aggregate, and hash
    // alike.
    auto composed = aggregate;
    // The two spellings of the accented letter are different bytes, one code point against a
    // letter with a combining accent, so a plain byte comparison would call them unequal.
    composed.key = "custom|caf\u00E9";
    composed.label = "Caf\u00E9";
    composed.costUSD = 0.0;
    auto decomposed = aggregate;
    decomposed.key = "custom|cafe\u0301";
    decomposed.label = "Cafe\u0301";
    decomposed.costUSD = -0.0;
    EXPECT_EQ(composed, decomposed);
    // Equal aggregates must hash alike, or unordered containers would file them as separate keys.
    EXPECT_EQ(std::hash<UsageAggregate>{}(composed), std::hash<UsageAggregate>{}(decomposed));

    other = aggregate;
    // The output count is still 250, so the sum passes the 64-bit limit and must throw instead of
    // wrapping round.
    other.inputTokens = std::numeric_limits<std::int64_t>::max();
    EXPECT_THROW((void)other.totalTokens(), std::overflow_error);
}

} // namespace usageRecordTests
} // namespace
} // namespace zorva::persistence
