/*
 * Checks which logo the catalog picks and how the logo widget presents it. The tables go from the
 * plain provider kind, through vendor and model ID text, to whole model descriptions and
 * references. Rows name the expected asset, or nullopt where no mark may be found. The model table
 * also builds the widget from the same input and demands the catalog's own answer, so the two
 * cannot drift apart. The last tests cover the widget's size limits, its hiding from accessibility
 * and its symbols.
 */
#include "ZorvaUI/Shared/LogoCatalog.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"

#include <QAccessible>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <unordered_set>

namespace zorva::ui {
namespace {
namespace logoCatalogTests {

using core::ModelInfo;
using core::ModelRef;
using core::ProviderKind;

// Reduces a mark to its asset name so that table rows can state just that; no mark stays nullopt,
// which differs from a mark with an empty name.
std::optional<std::string> assetOf(const std::optional<LogoCatalog::Mark> &mark) {
    return mark ? std::optional(mark->asset) : std::nullopt;
}

TEST(LogoCatalog, ProviderKindsHaveTheirOwnMarks) {
    const std::pair<ProviderKind, const char *> rows[] = {
        {ProviderKind::openAI, "openai"},         {ProviderKind::anthropic, "anthropic"},
        {ProviderKind::google, "google-color"},   {ProviderKind::xAI, "xai"},
        {ProviderKind::mistral, "mistral-color"}, {ProviderKind::deepSeek, "deepseek-color"},
        {ProviderKind::moonshot, "moonshot"},     {ProviderKind::cerebras, "cerebras-color"},
        {ProviderKind::deepInfra, "deepinfra"},   {ProviderKind::openRouter, "openrouter"},
    };
    for (const auto &[kind, asset] : rows) {
        EXPECT_EQ(assetOf(LogoCatalog::mark(kind)), asset);
    }
    // These kinds have no mark of their own, so a logo for them comes from the model's name or
    // falls to a symbol.
    for (const ProviderKind kind :
         {ProviderKind::custom, ProviderKind::mlx, ProviderKind::appleFoundation}) {
        EXPECT_EQ(LogoCatalog::mark(kind), std::nullopt);
    }
    // The loop above compares asset names only. These two compare the whole mark, one of each
    // sort: a colour asset has the template flag false, a plain one has it true.
    EXPECT_EQ(LogoCatalog::mark(ProviderKind::mistral),
              (LogoCatalog::Mark{"mistral-color", false, "Mistral AI"}));
    EXPECT_EQ(LogoCatalog::mark(ProviderKind::moonshot),
              (LogoCatalog::Mark{"moonshot", true, "Moonshot AI"}));
}

// Every asset is a resource image, a template exactly when its name has no "-color".
TEST(LogoCatalog, EveryAssetIsAnImageOfItsKind) {
    // The count is fixed here, so adding or removing an asset means changing this number too.
    ASSERT_EQ(LogoCatalog::assets().size(), 33U);
    std::unordered_set<LogoCatalog::Mark> seen;
    for (const std::string_view asset : LogoCatalog::assets()) {
        // The template flag is derived from the name and the title is left empty for each mark, so
        // two marks in the set can be equal only if their asset names are.
        const LogoCatalog::Mark mark{std::string(asset), !LogoCatalog::isColorAsset(asset), ""};
        EXPECT_TRUE(ProviderLogo::hasImage(mark)) << asset;
        EXPECT_TRUE(seen.insert(mark).second) << asset << " twice";
    }
    // Names that must find no image: an unknown one, an empty one, and a relative path that ends
    // in a real asset name but must not be followed.
    EXPECT_FALSE(ProviderLogo::hasImage({"not-a-logo", true, "None"}));
    EXPECT_FALSE(ProviderLogo::hasImage({"", true, ""}));
    EXPECT_FALSE(ProviderLogo::hasImage({"../Logos/openai", true, ""}));
}

// One lookup by text. A vendor of nullopt and an empty vendor are separate inputs, and an asset of
// nullopt means that no mark may be found.
struct VendorCase {
    const char *name;
    std::optional<std::string> vendor;
    std::string modelID;
    std::optional<std::string> asset;
};

void PrintTo(const VendorCase &row, std::ostream *out) {
    *out << row.name;
}

class LogoVendorLookup : public ::testing::TestWithParam<VendorCase> {};

TEST_P(LogoVendorLookup, FindsThePublisher) {
    const VendorCase &row = GetParam();
    EXPECT_EQ(assetOf(LogoCatalog::mark(row.vendor, row.modelID)), row.asset);
}

// The ID is 200,007 characters long and its only key, "llama", is in the last five, so a lookup
// that cuts long input short would miss it.
const std::string longID = std::string(100000, 'x') + "/" + std::string(100000, 'y') + "-llama";

// The vendor is tried before the identifier: DeepSeek-R1-Distill-Qwen-7B gives qwen-color by name
// alone, but deepseek-color once the vendor says DeepSeek. An unknown vendor does not end the
// search: "Someone" with qwen/qwen3-8b still gives qwen-color. Inside a name a key counts at the
// start or beside a dash, so "llama3", "my-gemma" and "mygrok-x" match while "someclaudeish" does
// not. Letter case is ignored, and empty parts, stray slashes and invalid UTF-8 must pass through
// without a match.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogoVendorLookup,
    ::testing::Values(
        VendorCase{"PublisherComponent", std::nullopt, "anthropic/claude-sonnet-4", "anthropic"},
        VendorCase{"OnDeviceLlama", std::nullopt, "mlx-community/Llama-3.2-1B-Instruct-4bit",
                   "meta-color"},
        VendorCase{"EarlierRowWinsInTheName", std::nullopt,
                   "mlx-community/DeepSeek-R1-Distill-Qwen-7B-4bit", "qwen-color"},
        VendorCase{"VendorDecidesFirst", "DeepSeek",
                   "mlx-community/DeepSeek-R1-Distill-Qwen-7B-4bit", "deepseek-color"},
        VendorCase{"NameStartGLM", std::nullopt, "mlx-community/GLM-4-9B-0414-4bit", "zai"},
        VendorCase{"NameStartLFM", std::nullopt, "mlx-community/LFM2-1.2B-4bit", "liquid"},
        VendorCase{"BareName", std::nullopt, "llama3", "meta-color"},
        VendorCase{"VendorLowerCased", "Mistral", "something", "mistral-color"},
        VendorCase{"VendorBeatsTheIdentifier", "Google", "meta-llama/llama-3-8b", "google-color"},
        VendorCase{"VendorPrefix", "openai-community", "x", "openai"},
        VendorCase{"UnknownVendorFallsToTheIdentifier", "Someone", "qwen/qwen3-8b", "qwen-color"},
        VendorCase{"KeyAfterDash", std::nullopt, "my-gemma", "google-color"},
        VendorCase{"KeyBeforeDash", std::nullopt, "mygrok-x", "xai"},
        VendorCase{"KeyInsideAWordOnly", std::nullopt, "someclaudeish", std::nullopt},
        VendorCase{"DashBeforeKey", std::nullopt, "acme/x-kimi", "moonshot"},
        VendorCase{"LeadingSlashes", std::nullopt, "//meta-llama//model", "meta-color"},
        VendorCase{"Empty", std::nullopt, "", std::nullopt},
        VendorCase{"EmptyVendor", "", "", std::nullopt},
        VendorCase{"SlashOnly", std::nullopt, "/", std::nullopt},
        VendorCase{"SlashesOnly", std::nullopt, "////", std::nullopt},
        VendorCase{"NonASCII", std::nullopt, "ÉCOLE/modèle-ünï", std::nullopt},
        VendorCase{"NonASCIIVendor", "ÑVIDIA", "x", std::nullopt},
        VendorCase{"UpperNonASCIIName", std::nullopt, "Über/QWEN-Ärger", "qwen-color"},
        VendorCase{"InvalidUTF8", std::string("\xFF\xFE"), "\xC3/\xFF", std::nullopt},
        VendorCase{"VeryLong", std::nullopt, longID, "meta-color"},
        VendorCase{"VeryLongVendor", std::string(200000, 'z'), "none", std::nullopt},
        VendorCase{"NothingMatches", std::nullopt, "acme/widget-7b", std::nullopt}),
    [](const ::testing::TestParamInfo<VendorCase> &row) { return row.param.name; });

// One model looked up twice, with an expected asset for each way, because the two ways can rightly
// differ.
struct ModelCase {
    const char *name;
    ProviderKind provider;
    std::optional<std::string> vendor;
    std::string modelID;
    // From the model's description, and from its bare reference.
    std::optional<std::string> described;
    std::optional<std::string> referenced;
};

void PrintTo(const ModelCase &row, std::ostream *out) {
    *out << row.name;
}

class LogoModelLookup : public ::testing::TestWithParam<ModelCase> {};

TEST_P(LogoModelLookup, DescriptionAndReference) {
    const ModelCase &row = GetParam();
    ModelInfo model{.ref = ModelRef(row.provider, row.modelID),
                    .source = core::MetadataSource::user()};
    model.vendor = row.vendor;
    EXPECT_EQ(assetOf(LogoCatalog::mark(model)), row.described);
    // Both lookups get the same vendor and ID, so a difference between the two expected assets
    // comes from the overload chosen, not from the input.
    EXPECT_EQ(assetOf(LogoCatalog::mark(model.ref, row.vendor)), row.referenced);
    // Compared with the catalog's answer, not with the row: a failure here alone points to the
    // widget's constructor, not to the lookup.
    EXPECT_EQ(ProviderLogo(model, 24).mark(), LogoCatalog::mark(model));
    EXPECT_EQ(ProviderLogo(model.ref, row.vendor, 24).mark(),
              LogoCatalog::mark(model.ref, row.vendor));
}

// Shows when the provider's mark gives way to the publisher's. Llama-4-scout on Cerebras is
// meta-color when described but cerebras-color by reference, whereas OpenRouter gives way in both.
// Without a match the provider's own mark returns, or nothing for custom and on-device models.
// Anthropic keeps its mark even with Google as vendor, and the system model stays without one even
// with OpenAI as vendor.
INSTANTIATE_TEST_SUITE_P(
    Cases, LogoModelLookup,
    ::testing::Values(ModelCase{"Aggregated", ProviderKind::openRouter, std::nullopt,
                                "anthropic/claude-3", "anthropic", "anthropic"},
                      ModelCase{"AggregatedUnknown", ProviderKind::openRouter, std::nullopt,
                                "acme/widget", "openrouter", "openrouter"},
                      ModelCase{"CerebrasServed", ProviderKind::cerebras, "Meta", "llama-4-scout",
                                "meta-color", "cerebras-color"},
                      ModelCase{"CerebrasUnknown", ProviderKind::cerebras, std::nullopt, "acme",
                                "cerebras-color", "cerebras-color"},
                      ModelCase{"DeepInfraServed", ProviderKind::deepInfra, std::nullopt,
                                "Qwen/Qwen3-235B", "qwen-color", "deepinfra"},
                      ModelCase{"CustomMatch", ProviderKind::custom, std::nullopt, "llama3",
                                "meta-color", "meta-color"},
                      ModelCase{"CustomNothing", ProviderKind::custom, std::nullopt, "acme",
                                std::nullopt, std::nullopt},
                      ModelCase{"OnDeviceNothing", ProviderKind::mlx, std::nullopt, "org/thing",
                                std::nullopt, std::nullopt},
                      ModelCase{"SystemModel", ProviderKind::appleFoundation, "OpenAI", "gpt-4o",
                                std::nullopt, std::nullopt},
                      ModelCase{"DirectKeepsItsOwn", ProviderKind::anthropic, "Google",
                                "gemini-pro", "anthropic", "anthropic"},
                      ModelCase{"DirectEmptyID", ProviderKind::xAI, std::nullopt, "", "xai",
                                "xai"}),
    [](const ::testing::TestParamInfo<ModelCase> &row) { return row.param.name; });

TEST(ProviderLogo, ConstructorsAndSquareSizes) {
    ProviderLogo byKind(ProviderKind::google, 40);
    EXPECT_EQ(byKind.mark(), LogoCatalog::mark(ProviderKind::google));
    EXPECT_EQ(byKind.provider(), ProviderKind::google);
    EXPECT_EQ(byKind.size(), QSize(40, 40));
    // A kind without a mark still makes a valid widget; only its mark is absent.
    ProviderLogo system(ProviderKind::appleFoundation, 28);
    EXPECT_EQ(system.mark(), std::nullopt);
    // Zero, negative and non-finite sides must all give an empty widget. Converting NaN or
    // infinity to int is undefined in C++, so they have to be caught before the conversion.
    for (const double bad : {0.0, -12.0, std::numeric_limits<double>::quiet_NaN(),
                             std::numeric_limits<double>::infinity()}) {
        ProviderLogo broken(ProviderKind::openAI, bad);
        EXPECT_EQ(broken.size(), QSize(0, 0)) << bad;
    }
    ProviderLogo huge(ProviderKind::openAI, 1e9);
    // A finite side is capped at 1024, unlike infinity above, which gives 0 and not the cap.
    EXPECT_EQ(huge.size(), QSize(1024, 1024));
    // The logo reports itself as invisible to assistive technology, so a screen reader can pass
    // over it.
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(&byKind)->state().invisible);
}

TEST(ProviderLogo, SymbolsByKind) {
    EXPECT_EQ(ProviderLogo::symbol(ProviderKind::custom), QStringLiteral("server.rack"));
    EXPECT_EQ(ProviderLogo::symbol(ProviderKind::mlx), QStringLiteral("cpu"));
    EXPECT_EQ(ProviderLogo::symbol(ProviderKind::appleFoundation),
              QStringLiteral("apple.intelligence"));
    // OpenRouter has a mark and still has a symbol, which is what can be drawn when a mark's image
    // cannot be found.
    EXPECT_EQ(ProviderLogo::symbol(ProviderKind::openRouter), QStringLiteral("sparkle"));
}

} // namespace logoCatalogTests
} // namespace
} // namespace zorva::ui
