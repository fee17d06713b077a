/*
 * Checks the functions that turn a model's metadata into the text, symbols, badges and rows of the
 * explorer page, by calling them with values and comparing what they return. Most tests start from
 * cloudModel, change a field or two and call the function again, so each expectation shows the
 * effect of that change. Rows are flattened into short strings by verdictLine and factLine, which
 * lets one comparison cover content and order together. Dates and grouped numbers are formatted
 * with a locale, and where needed a time zone, given by the test, so the machine's settings do not
 * enter the result.
 */
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerContent.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace modelExplorerContentTests {

using core::Capability;
using core::ProviderKind;
using Tone = design::ZorvaBadge::Tone;
using V = ExplorerVerdict;

// No list and an empty list are different inputs: nullopt means the provider published nothing, an
// empty set that it published a list with no names. The source is user(), which is why later
// expectations carry "Set by you". Context length, vendor, creation date and pricing stay unset
// for the tests to fill in.
core::ModelInfo cloudModel(std::set<Capability> capabilities,
                           std::optional<std::set<std::string>> listed) {
    return core::ModelInfo{.ref = core::ModelRef(ProviderKind::openAI, "gpt-test"),
                           .displayName = "GPT Test",
                           .capabilities = std::move(capabilities),
                           .source = core::MetadataSource::user(),
                           .supportedParameters = std::move(listed)};
}

// Reduces each row to the first letter of its verdict's label, so nine rows become a string such
// as "AASSSSAAA". This works only while the labels of the three verdicts begin with different
// letters.
std::string verdictLine(const core::ModelInfo &model) {
    std::string line;
    for (const ProbeRow &row : compatibility(model)) {
        line += verdictLabel(row.verdict).toStdString().substr(0, 1);
    }
    return line;
}

// Writes a fact as label=value [source], with " mono" added for fixed-width facts, for example
// "Model id=gpt-test [Sent to the provider as is] mono". A missing value prints as "-" and a
// missing source as "[]", so "Vendor=- []" is a row that is present but has neither.
std::string factLine(const FactContent &fact) {
    return fact.label.toStdString() + "=" + fact.value.value_or(QStringLiteral("-")).toStdString() +
           " [" + fact.source.value_or(QStringLiteral("")).toStdString() + "]" +
           (fact.mono ? " mono" : "");
}

// Keeps the order of the facts, so comparing whole vectors also fails on a moved, added or dropped
// row.
std::vector<std::string> factLines(const std::vector<FactContent> &facts) {
    std::vector<std::string> lines;
    for (const auto &fact : facts) {
        lines.push_back(factLine(fact));
    }
    return lines;
}

// The rows in order: tools, images, temperature, top-p, seed, stop, reasoning, structured,
// caching; A accepted, D dropped, S sent as is.
TEST(ModelExplorerContent, TheProbeFollowsTheNegotiation) {
    struct Case {
        const char *name;
        std::set<Capability> capabilities;
        std::optional<std::set<std::string>> listed;
        const char *verdicts;
    };
    const std::set<Capability> all{
        Capability::text,      Capability::vision,           Capability::tools,
        Capability::reasoning, Capability::structuredOutput, Capability::promptCaching};
    // Capabilities decide tools, images, reasoning, structured and caching; the list decides the
    // four parameters between them. With temperature and stop listed, the middle four read A, D,
    // D, A and the whole line "AAADDAAAA". Without a list those four are S, with an empty one D.
    // The last case shows that listing reasoning_effort does not get reasoning accepted when the
    // capability is missing, and the empty list that leaving it out does not drop it.
    const Case cases[] = {
        {"no list", all, std::nullopt, "AASSSSAAA"},
        {"no list, text only", {Capability::text}, std::nullopt, "DDSSSSDDD"},
        {"empty list", all, std::set<std::string>{}, "AADDDDAAA"},
        {"temperature and stop", all, std::set<std::string>{"temperature", "stop"}, "AAADDAAAA"},
        {"every name",
         {Capability::text},
         std::set<std::string>{"temperature", "top_p", "seed", "stop", "reasoning_effort"},
         "DDAAAADDD"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(verdictLine(cloudModel(c.capabilities, c.listed)), c.verdicts) << c.name;
    }
    // A model without capabilities still gets nine rows: a missing capability changes a row's
    // verdict and does not remove the row.
    const auto rows = compatibility(cloudModel({}, std::nullopt));
    ASSERT_EQ(rows.size(), 9U);
    EXPECT_EQ(rows.front().label, QStringLiteral("Tools (function calling)"));
    EXPECT_EQ(rows.back().label, QStringLiteral("Prompt caching"));
    EXPECT_EQ(verdictSymbol(V::yes), QStringLiteral("checkmark.circle.fill"));
    EXPECT_EQ(verdictSymbol(V::no), QStringLiteral("xmark.circle.fill"));
    EXPECT_EQ(verdictSymbol(V::undeclared), QStringLiteral("questionmark.circle"));
    // The note turns on whether a list exists, not on whether it has names in it, so an empty list
    // gets the second wording.
    EXPECT_TRUE(compatibilityNote(cloudModel({}, std::nullopt))
                    .startsWith(QStringLiteral("The provider publishes no parameter list")));
    EXPECT_TRUE(compatibilityNote(cloudModel({}, std::set<std::string>{}))
                    .startsWith(QStringLiteral("Computed by the negotiation")));
}

TEST(ModelExplorerContent, PricesAreWrittenAsPrintfWouldInEveryLocale) {
    struct Case {
        std::optional<double> value;
        std::optional<const char *> text;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Zero is written without a unit, and amounts from 1 up get two decimals. Smaller ones use a
    // compact form without trailing zeros: 0.5 stays "$0.5", 0.00001 becomes "$1e-05", and 0.99999
    // rounds to "$1", because its five digits are more than the form keeps. Negative amounts take
    // the compact form as well. A missing or non-finite value gives no text.
    const Case cases[] = {
        {std::nullopt, std::nullopt},
        {0.0, "$0"},
        {1.0, "$1.00 per 1M tokens"},
        {2.5, "$2.50 per 1M tokens"},
        {15.0, "$15.00 per 1M tokens"},
        {0.075, "$0.075 per 1M tokens"},
        {0.5, "$0.5 per 1M tokens"},
        {0.00001, "$1e-05 per 1M tokens"},
        {0.99999, "$1 per 1M tokens"},
        {-0.5, "$-0.5 per 1M tokens"},
        {123456.0, "$123456.00 per 1M tokens"},
        {inf, std::nullopt},
        {-inf, std::nullopt},
        {std::nan(""), std::nullopt},
    };
    // The global locale belongs to the whole process; the call returns the one it replaces, which
    // is kept to be put back after the loop.
    const std::locale before = std::locale::global(std::locale::classic());
    for (const Case &c : cases) {
        const auto shown = price(c.value);
        // This has to be an assertion that stops the test, since the comparison below dereferences
        // the expected text whenever a price is shown. In the message, -1 stands for a missing
        // value.
        ASSERT_EQ(shown.has_value(), c.text.has_value()) << (c.value ? *c.value : -1);
        if (shown) {
            EXPECT_EQ(shown->toStdString(), *c.text);
        }
    }
    std::locale::global(before);
}

TEST(ModelExplorerContent, PricingShowsRowsOnlyForCloudModelsAndLinksOnlyHttps) {
    // The two prices left empty produce no rows, unlike the identity facts, where a missing value
    // keeps its row with a dash.
    core::Pricing prices{2.5, 10, std::nullopt, std::nullopt, "2026-01-15", std::nullopt};
    core::ModelInfo model = cloudModel({}, std::nullopt);
    model.pricing = prices;
    PricingContent content = pricing(model);
    EXPECT_EQ(content.detail, QStringLiteral("As of 2026-01-15"));
    EXPECT_FALSE(content.sentence);
    EXPECT_EQ(factLines(content.rows), (std::vector<std::string>{"Input=$2.50 per 1M tokens []",
                                                                 "Output=$10.00 per 1M tokens []",
                                                                 "Price date=2026-01-15 []"}));
    EXPECT_FALSE(content.link);
    EXPECT_TRUE(content.footnote->startsWith(QStringLiteral("US dollars.")));

    model.pricing->cachedInputPerMTok = 0.25;
    // Zero is a published price and so gets a "$0" row; only an absent value leaves the row out.
    model.pricing->cacheWritePerMTok = 0;
    EXPECT_EQ(
        factLines(pricing(model).rows),
        (std::vector<std::string>{"Input=$2.50 per 1M tokens []", "Output=$10.00 per 1M tokens []",
                                  "Cached input=$0.25 per 1M tokens []", "Cache write=$0 []",
                                  "Price date=2026-01-15 []"}));

    struct Link {
        const char *address;
        bool linked;
    };
    // An address is linked only with the https scheme, and blanks around it do not matter. A user
    // name before the host prevents the link even with https, and text that is no address gives
    // none.
    const Link links[] = {
        {"https://example.com/pricing", true},
        {" https://example.com/pricing ", true},
        {"http://example.com/pricing", false},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"https://user@example.com/", false},
        {"not an address", false},
        {"", false},
    };
    for (const Link &link : links) {
        model.pricing->sourceURL = link.address;
        EXPECT_EQ(pricing(model).link.has_value(), link.linked) << link.address;
    }

    // Without prices there is no date to show either, so the detail goes and a sentence explains
    // the gap.
    model.pricing.reset();
    content = pricing(model);
    EXPECT_FALSE(content.detail);
    EXPECT_EQ(content.sentence, QStringLiteral("No published price is known for this model, so "
                                               "its cost is shown as unavailable rather than "
                                               "guessed."));

    // The kind of provider decides before the prices do: these copies carry the full prices and
    // still show the sentence about running locally, with no rows.
    for (ProviderKind kind : {ProviderKind::mlx, ProviderKind::appleFoundation}) {
        core::ModelInfo local = model;
        local.ref = core::ModelRef(kind, "tiny");
        // The prices are put back because the model being copied had them removed just above.
        local.pricing = prices;
        content = pricing(local);
        EXPECT_EQ(content.sentence, QStringLiteral("Runs on this computer. There is no per-token "
                                                   "charge; it uses battery and memory instead."));
        EXPECT_TRUE(content.rows.empty());
    }
}

TEST(ModelExplorerContent, EverySourceHasItsSentenceAndBadge) {
    // 1,767,225,600 seconds after the epoch is midnight UTC on January 1, 2026, hence the "12:00
    // AM" in the first sentence. In a zone west of UTC the same instant would fall on December 31.
    const core::Date fetched = core::Date(std::chrono::seconds(1'767'225'600)); // 2026-01-01
    struct Case {
        core::MetadataSource source;
        const char *sentence;
        const char *badge;
        const char *symbol;
        Tone tone;
    };
    // A time fetched from the API is formatted for the locale, while the documentation's date is a
    // string and appears as given, in both sentence and badge. Only the unknown source gets the
    // warning tone and the question mark.
    const Case cases[] = {
        {core::MetadataSource::providerAPI(fetched),
         "Returned by the provider's API on Jan 1, 2026, 12:00\u202fAM.", "Provider API",
         "checkmark.seal", Tone::accent},
        {core::MetadataSource::documentation("2025-11-04", "https://docs.example.com/models"),
         "Curated from the provider's documentation on 2025-11-04: "
         "https://docs.example.com/models",
         "Docs, 2025-11-04", "checkmark.seal", Tone::accent},
        {core::MetadataSource::runtime(),
         "Read from the model files and the runtime on this device.", "Measured on device",
         "checkmark.seal", Tone::accent},
        {core::MetadataSource::user(), "Entered by you for a custom endpoint.", "Set by you",
         "checkmark.seal", Tone::accent},
        {core::MetadataSource::unknown(),
         "No source: these fields are unverified and may be wrong.", "Unverified",
         "questionmark.circle", Tone::warning},
    };
    for (const Case &c : cases) {
        const QString sentence = sourceDetail(c.source, "en_US", "UTC");
        // ICU's versions differ in the blank before the day period.
        EXPECT_EQ(QString(sentence).replace(QChar(0x202F), QLatin1Char(' ')),
                  QString::fromUtf8(c.sentence).replace(QChar(0x202F), QLatin1Char(' ')));
        const BadgeContent shown = sourceBadge(c.source);
        EXPECT_EQ(shown.text.toStdString(), c.badge);
        EXPECT_EQ(shown.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(shown.tone, c.tone);
    }
    // The note about capabilities appears for an unknown source, and the same model marked as
    // entered by the user has none.
    core::ModelInfo unsourced = cloudModel({}, std::nullopt);
    unsourced.source = core::MetadataSource::unknown();
    EXPECT_TRUE(capabilitiesNote(unsourced));
    EXPECT_FALSE(capabilitiesNote(cloudModel({}, std::nullopt)));

    // The argument is the reason a model cannot be used, so nullopt stands for a usable one.
    EXPECT_EQ(
        availabilityBadge(std::nullopt),
        (BadgeContent{QStringLiteral("Usable now"), QStringLiteral("checkmark"), Tone::success}));
    const BadgeContent missingKey =
        availabilityBadge(core::ZorvaError::missingCredential(ProviderKind::openAI));
    EXPECT_EQ(missingKey.text, QStringLiteral("No API key"));
    EXPECT_EQ(missingKey.tone, Tone::danger);
    EXPECT_EQ(missingKey.symbol, QStringLiteral("exclamationmark.triangle"));
}

TEST(ModelExplorerContent, IdentityLimitsAndParametersNameTheirSources) {
    core::ModelInfo model = cloudModel({Capability::text, Capability::tools}, std::nullopt);
    // Set before the identity facts are read, to show that the context length belongs to the
    // limits and adds no row there.
    model.contextLength = 128'000;
    EXPECT_EQ(factLines(identityFacts(model, QStringLiteral("OpenAI"), "en_US", "UTC")),
              (std::vector<std::string>{"Name=GPT Test [Set by you]",
                                        "Model id=gpt-test [Sent to the provider as is] mono",
                                        "Runs at=OpenAI []", "Vendor=- []", "Released=- []"}));
    // Hebrew letters followed by Latin ones: the value must come through unchanged, with no
    // direction marks added around it.
    model.vendor = "\u05e2\u05d1\u05e8\u05d9\u05ea vendor";
    model.createdAt = core::Date(std::chrono::seconds(1'767'225'600));
    const auto identity = identityFacts(model, QStringLiteral("OpenAI"), "en_US", "UTC");
    EXPECT_EQ(factLine(identity[3]), "Vendor=\u05e2\u05d1\u05e8\u05d9\u05ea vendor [Set by you]");
    // Only the date is shown, without a time. The source, blank while the fact had no value, now
    // names the user.
    EXPECT_EQ(factLine(identity[4]), "Released=Jan 1, 2026 [Set by you]");
    // A missing limit keeps its row and says "Not published" where the source would stand. The
    // locale supplies the grouping in 128,000.
    EXPECT_EQ(factLines(limitFacts(model, "en_US")),
              (std::vector<std::string>{"Context window=128,000 tokens [Set by you]",
                                        "Maximum output=- [Not published]"}));

    // The eight rows are the same for any declared set; the flag in each tells whether this model
    // has the capability. Tools, at index 2, is declared here and Structured, at index 4, is not.
    const auto rows = capabilities(model);
    ASSERT_EQ(rows.size(), 8U);
    EXPECT_EQ(rows[0].text, QStringLiteral("Text"));
    EXPECT_TRUE(rows[0].declared);
    EXPECT_EQ(rows[2].symbol, QStringLiteral("wrench.and.screwdriver"));
    EXPECT_TRUE(rows[2].declared);
    EXPECT_EQ(rows[4].text, QStringLiteral("Structured"));
    EXPECT_FALSE(rows[4].declared);
    EXPECT_EQ(rows[7].text, QStringLiteral("Files"));

    // Three states are told apart: no list gives no count, an empty list the count "0" with its
    // own sentence, and a filled list its count with names and a footnote instead of a sentence.
    ParametersContent listed = parameters(model);
    EXPECT_FALSE(listed.detail);
    EXPECT_EQ(listed.sentence, QStringLiteral("Not published for this model."));
    model.supportedParameters = std::set<std::string>{};
    listed = parameters(model);
    EXPECT_EQ(listed.detail, QStringLiteral("0"));
    EXPECT_EQ(listed.sentence, QStringLiteral("The provider lists none."));
    // A std::set is sorted, so the names come out alphabetically, not in the order written here.
    model.supportedParameters = std::set<std::string>{"top_p", "seed", "max_tokens"};
    listed = parameters(model);
    EXPECT_EQ(listed.detail, QStringLiteral("3"));
    EXPECT_FALSE(listed.sentence);
    EXPECT_EQ(listed.names,
              (std::vector<QString>{QStringLiteral("max_tokens"), QStringLiteral("seed"),
                                    QStringLiteral("top_p")}));
    EXPECT_EQ(listed.footnote, QStringLiteral("As listed by the provider. Source: Set by you."));
}

TEST(ModelExplorerContent, TheOnDeviceRowsCutTheRevisionAndNameTheMeasuringMachine) {
    local::LocalModelCard card;
    card.id = "tiny";
    card.publisher = "Zorva Labs";
    card.repo = "zorva/tiny";
    card.revision = "0123456789abcdef0123456789abcdef01234567";
    card.architecture = "llama";
    card.quantization = "4-bit";
    card.licenseID = "apache-2.0";
    // The forty-character revision is cut to its first twelve, "0123456789ab". The parameter count
    // and the installed size are unset, yet their rows remain, which keeps the indexes used below
    // stable.
    EXPECT_EQ(
        factLines(localFacts(card, std::nullopt)),
        (std::vector<std::string>{
            "Publisher=Zorva Labs [Model card]", "Repository=zorva/tiny [Model card] mono",
            "Revision=0123456789ab [Commit the file hashes were taken from] mono",
            "Architecture=llama [Model card]", "Quantization=4-bit [Model card]", "Parameters=- []",
            "License=apache-2.0 [Model card]", "Size on disk=- [Not installed]"}));
    // Shorter than twelve characters, so it is shown whole.
    card.revision = "abc";
    card.parameterCount = 1'500'000'000;
    // A verified record adds a ninth row at the end. Its speed of 42.25 lies exactly between two
    // one-decimal values and is written as 42.2.
    card.verified = local::VerifiedRecord{"2026-01-02", "Test machine", "linux", "6.1.0", 42.25};
    // The size is divided by 2 to the power 30: 2,500,000,000 bytes are about 2.33 of those units,
    // shown as "2.3 GB".
    const auto rows = localFacts(card, 2'500'000'000);
    ASSERT_EQ(rows.size(), 9U);
    EXPECT_EQ(rows[2].value, QStringLiteral("abc"));
    EXPECT_EQ(rows[5].source, QStringLiteral("Model card"));
    EXPECT_EQ(factLine(rows[7]), "Size on disk=2.3 GB [Measured on device]");
    EXPECT_EQ(factLine(rows[8]), "Verified speed=42.2 tok/s [Measured on Test machine, linux "
                                 "6.1.0, 2026-01-02. Not this computer.]");
    // A negative size counts as no size: the row stays at index 7 and has no value.
    EXPECT_EQ(localFacts(card, -1)[7].value, std::nullopt);
}

TEST(ModelExplorerContent, TheBodyFollowsTheChoice) {
    ModelExplorerState state;
    // With no model chosen, the last flag picks between noModel and nothing.
    EXPECT_EQ(explorerBody(state, false, false), ExplorerBody::noModel);
    EXPECT_EQ(explorerBody(state, false, true), ExplorerBody::nothing);
    state.model = core::ModelRef(ProviderKind::openAI, "gone");
    // Once a model is chosen, the last flag no longer matters while the first is false: both calls
    // give noMetadata. Setting the first flag leads to the page.
    EXPECT_EQ(explorerBody(state, false, true), ExplorerBody::noMetadata);
    EXPECT_EQ(explorerBody(state, false, false), ExplorerBody::noMetadata);
    EXPECT_EQ(explorerBody(state, true, true), ExplorerBody::page);
}

} // namespace modelExplorerContentTests
} // namespace
} // namespace zorva::ui::testing
