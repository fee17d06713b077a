/*
 * Checks the built-in model tables and the lookups on top of them. The tests start with the rows
 * themselves, go on to finding a row from a model id, and end with the model information built
 * from it. That last step picks the table by provider, and where nothing matches the result is
 * empty rather than a guess. The expected figures and dates are copies of table data, so an edit
 * to a row has to be repeated here.
 */
#include "ZorvaCore/Domain/MetadataSource.hpp"
#include "ZorvaProviders/CuratedCatalog/CuratedCatalog.hpp"

#include <gtest/gtest.h>

namespace zorva::providers {
namespace {
namespace curatedCatalogTests {

using core::ModelRef;
using core::ProviderKind;
namespace catalog = CuratedCatalog;

// Gives nothing when the information came from another kind of source, so a wrong source shows up
// as a failed comparison instead of a null access.
std::optional<std::string> documentationURL(const core::ModelInfo &info) {
    const auto *page = info.source.as<core::MetadataSource::Documentation>();
    if (page == nullptr) {
        return std::nullopt;
    }
    return page->url;
}

std::optional<std::string> documentationDay(const core::ModelInfo &info) {
    const auto *page = info.source.as<core::MetadataSource::Documentation>();
    if (page == nullptr) {
        return std::nullopt;
    }
    return page->asOf;
}

// The size checks are assertions because rows are then read by fixed position. Inserting or moving
// a row changes those positions as well as the counts.
TEST(CuratedCatalog, HoldsTheDocumentedRows) {
    ASSERT_EQ(catalog::openAITable().size(), 24U);
    ASSERT_EQ(catalog::anthropicTable().size(), 18U);
    ASSERT_EQ(catalog::geminiTable().size(), 12U);
    ASSERT_EQ(catalog::deepSeekTable().size(), 2U);
    EXPECT_EQ(catalog::moonshotToolModels().size(), 6U);
    // Row ids are unique within each table, so the order only matters for suffix ties.
    std::set<std::string> ids;
    for (const auto &row : catalog::openAITable()) {
        // Insert reports false for an id already in the set, and the id is printed to show which
        // row is repeated.
        EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    }
    const auto &terra = catalog::openAITable()[2];
    EXPECT_EQ(terra.id, "gpt-6.1-terra");
    EXPECT_EQ(terra.reasoningEfforts, catalog::allEfforts());
    EXPECT_FALSE(terra.systemAsDeveloperMessage);
    const auto &sonnet = catalog::anthropicTable()[12];
    EXPECT_EQ(sonnet.thinking,
              catalog::Thinking::adaptive(catalog::ThinkingOff::betweenTools, true, true));
    EXPECT_NE(sonnet.thinking, catalog::Thinking::budget());
    EXPECT_EQ(catalog::anthropicTable()[11].thinking, catalog::Thinking::budget());
}

// A suffix counts only as a full date, either 2025-08-07 or 20250807. A one-digit month or day,
// seven digits, a word or a bare dash all fail, and case matters. "gpt-5-mini-2025-08-07" finds
// gpt-5-mini, since what follows "gpt-5" there is not a date.
TEST(CuratedCatalog, FindsRowsExactlyOrByADateSuffix) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> openAI{
        {"gpt-5", "gpt-5"},
        {"gpt-5-2025-08-07", "gpt-5"},
        {"gpt-5-20250807", "gpt-5"},
        {"gpt-5-mini-2025-08-07", "gpt-5-mini"},
        {"gpt-5-2025-8-07", std::nullopt},
        {"gpt-5-2025-08-7", std::nullopt},
        {"gpt-5-latest", std::nullopt},
        {"gpt-5-", std::nullopt},
        {"GPT-5", std::nullopt},
        {"gpt-5-2025080", std::nullopt},
    };
    for (const auto &[id, row] : openAI) {
        SCOPED_TRACE(id);
        const auto found = catalog::openAI(id);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, row);
    }
    for (const std::string id : {"claude-opus-4-5-20251101", "claude-opus-4-5-2025-11-01"}) {
        EXPECT_EQ(catalog::anthropic(id).value().id, "claude-opus-4-5");
    }
    // The start of a longer row id is not a match: claude-opus-4-5 exists, but claude-opus-4 finds
    // nothing.
    EXPECT_FALSE(catalog::anthropic("claude-opus-4"));
    EXPECT_TRUE(catalog::gemini("gemini-2.5-flash"));
    // Date suffixes are not accepted for Gemini or DeepSeek, so a dated id fails even though the
    // plain one has a row.
    EXPECT_FALSE(catalog::gemini("gemini-2.5-flash-20250101"));
    EXPECT_FALSE(catalog::deepSeek("deepseek-flash-2025-01-01"));
}

TEST(CuratedCatalog, DescribesOpenAIModels) {
    const auto gpt5 = catalog::info(ModelRef(ProviderKind::openAI, "gpt-5")).value();
    EXPECT_EQ(gpt5.displayName, "GPT-5");
    EXPECT_EQ(gpt5.contextLength, std::nullopt);
    EXPECT_EQ(gpt5.capabilities, std::set{core::Capability::text});
    // This row uses its pricing page as its general source too, while the row checked further down
    // has separate pages for the two.
    EXPECT_EQ(documentationURL(gpt5), gpt5.pricing->sourceURL);
    EXPECT_EQ(gpt5.vendor, "openai");

    const auto dated = catalog::info(ModelRef(ProviderKind::openAI, "gpt-5-20250807")).value();
    // A dated id is found through its base row but shows the id as given, so the snapshot is not
    // mistaken for "GPT-5".
    EXPECT_EQ(dated.displayName, "gpt-5-20250807");

    const auto first = catalog::info(ModelRef(ProviderKind::openAI, "gpt-6.2-zorva")).value();
    EXPECT_EQ(first.contextLength, 1050000);
    EXPECT_EQ(first.maxOutputTokens, 128000);
    EXPECT_NE(documentationURL(first), first.pricing->sourceURL);
    // The address is taken from the result itself, so this comparison covers the figures and the
    // date but not the link.
    EXPECT_EQ(first.pricing,
              (core::Pricing{8, 40, 0.4, 10, "2026-11-21", first.pricing->sourceURL}));
    EXPECT_EQ(documentationDay(first), "2026-11-21");
}

// Goes through the providers whose results differ. A dated Claude id keeps the row's display name,
// unlike a dated OpenAI id, and Gemini and DeepSeek have no cache write price.
TEST(CuratedCatalog, DescribesAnthropicGeminiDeepSeekAndMoonshotModels) {
    const auto opus = catalog::info(ModelRef(ProviderKind::anthropic, "claude-opus-4-5-20251101"));
    ASSERT_TRUE(opus);
    EXPECT_EQ(opus->displayName, "Claude Opus 4.5");
    EXPECT_EQ(opus->capabilities, catalog::anthropicCapabilities());
    EXPECT_EQ(opus->pricing->cachedInputPerMTok, 0.5);
    EXPECT_EQ(opus->pricing->cacheWritePerMTok, 6.25);
    EXPECT_EQ(opus->vendor, "anthropic");

    const auto flash = catalog::info(ModelRef(ProviderKind::google, "gemini-2.5-flash")).value();
    EXPECT_EQ(flash.displayName, "gemini-2.5-flash");
    EXPECT_EQ(flash.contextLength, std::nullopt);
    EXPECT_EQ(flash.pricing->cacheWritePerMTok, std::nullopt);
    EXPECT_FALSE(catalog::info(ModelRef(ProviderKind::google, "gemini-2.5-flash-2025-01-01")));

    const auto deepSeek = catalog::info(ModelRef(ProviderKind::deepSeek, "deepseek-flash")).value();
    EXPECT_EQ(documentationDay(deepSeek), "2026-11-22");
    EXPECT_EQ(deepSeek.pricing->asOf, "2026-11-22");
    EXPECT_EQ(deepSeek.pricing->cacheWritePerMTok, std::nullopt);
    EXPECT_EQ(deepSeek.pricing->cachedInputPerMTok, 0.006);

    const auto kimi = catalog::info(ModelRef(ProviderKind::moonshot, "kimi-k3")).value();
    EXPECT_EQ(kimi.capabilities, (std::set{core::Capability::text, core::Capability::tools}));
    // Moonshot entries come from a plain list of models that can use tools, so there is no price
    // to report; a model outside the list gives no result.
    EXPECT_EQ(kimi.pricing, std::nullopt);
    EXPECT_EQ(kimi.vendor, "moonshot");
    EXPECT_FALSE(catalog::info(ModelRef(ProviderKind::moonshot, "kimi-k1")));
}

TEST(CuratedCatalog, DescribesNoOtherProviderAndKeepsTheReference) {
    for (const auto kind : {ProviderKind::xAI, ProviderKind::mistral, ProviderKind::cerebras,
                            ProviderKind::deepInfra, ProviderKind::openRouter, ProviderKind::custom,
                            ProviderKind::mlx, ProviderKind::appleFoundation}) {
        // The id has a row in the OpenAI table, so an empty result here comes from the provider
        // kind alone.
        EXPECT_FALSE(catalog::info(ModelRef(kind, "gpt-5")));
    }
    // The extra endpoint name must survive: the result carries the reference it was asked about,
    // not one rebuilt from the row.
    const ModelRef ref(ProviderKind::openAI, "gpt-4o", "endpoint-1");
    const auto info = catalog::info(ref).value();
    EXPECT_EQ(info.ref, ref);
    // The catalog leaves these fields empty instead of filling in a default.
    EXPECT_EQ(info.summary, std::nullopt);
    EXPECT_EQ(info.supportedParameters, std::nullopt);
    EXPECT_EQ(info.createdAt, std::nullopt);
}

} // namespace curatedCatalogTests
} // namespace
} // namespace zorva::providers
