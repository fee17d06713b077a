/*
 * Turns a model's metadata, its price list and its local card into the labels, rows, badges and
 * sentences of the explorer page. The functions are pure: they build no widgets and keep no state,
 * and locale and time zone come in as arguments where a date or count is formatted. A value that
 * is not known stays absent instead of becoming a zero or an empty text, and its row or a sentence
 * says so. The compatibility rows come from running a sample request through the parameter
 * negotiation and looking at what is left of it.
 */
#include "ZorvaUI/Lab/ModelExplorer/ModelExplorerContent.hpp"

#include "ZorvaCore/Budget/ParameterNegotiator.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"
#include "ZorvaUI/Shared/WebLinks.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

using ExplorerTone = design::ZorvaBadge::Tone;

// The length is passed along because a string_view need not end in a null character.
QString explorerText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

QString explorerSourceLabel(const core::ModelInfo &model) {
    return QString::fromStdString(model.source.label());
}

bool isUnsourced(const core::MetadataSource &source) {
    return source.as<core::MetadataSource::Unknown>() != nullptr;
}

// A verdict of a parameter the list may name: undeclared without a list.
ExplorerVerdict listedVerdict(bool hasList, bool survived) {
    // Without a list, a parameter that came through the negotiation proves nothing about the
    // model, so the outcome is not looked at.
    if (!hasList) {
        return ExplorerVerdict::undeclared;
    }
    return survived ? ExplorerVerdict::yes : ExplorerVerdict::no;
}

// For features settled by a yes or no alone; a model without a parameter list still gets a
// definite answer here, never undeclared.
ExplorerVerdict declaredVerdict(bool yes) {
    return yes ? ExplorerVerdict::yes : ExplorerVerdict::no;
}

// An absent count stays absent, so that the row shows its missing value. A count of 0 is a value
// and is formatted.
std::optional<QString> tokenCount(std::optional<std::int64_t> count, const std::string &locale) {
    if (!count) {
        return std::nullopt;
    }
    return formattedTokens(*count, locale);
}

} // namespace

// The chosen model is looked at first: with one, only `described` matters, and anySelectable is
// ignored. Without one, anySelectable tells a page waiting for a choice from one that has nothing
// to choose.
ExplorerBody explorerBody(const ModelExplorerState &state, bool described, bool anySelectable) {
    if (state.model) {
        return described ? ExplorerBody::page : ExplorerBody::noMetadata;
    }
    return anySelectable ? ExplorerBody::nothing : ExplorerBody::noModel;
}

QString verdictLabel(ExplorerVerdict verdict) {
    switch (verdict) {
    case ExplorerVerdict::yes:
        return QStringLiteral("Accepted");
    case ExplorerVerdict::no:
        return QStringLiteral("Dropped");
    // Leaves the switch for the return below it, which gives the function a result on every path
    // while the compiler can still warn about an enumerator without a case.
    case ExplorerVerdict::undeclared:
        break;
    }
    return QStringLiteral("Sent as is");
}

QString verdictSymbol(ExplorerVerdict verdict) {
    switch (verdict) {
    case ExplorerVerdict::yes:
        return QStringLiteral("checkmark.circle.fill");
    case ExplorerVerdict::no:
        return QStringLiteral("xmark.circle.fill");
    case ExplorerVerdict::undeclared:
        break;
    }
    return QStringLiteral("questionmark.circle");
}

// Sets every parameter it wants to test, runs the sample through the negotiation and reads a
// verdict from what survives. The sample's values matter only by being present. If the model has a
// list and topP comes back empty, Top-p is `no`; without a list it is `undeclared`, whatever came
// back.
std::vector<ProbeRow> compatibility(const core::ModelInfo &model) {
    core::GenerationParameters sample;
    sample.temperature = 0.7;
    sample.topP = 0.9;
    sample.reasoning = core::ReasoningEffort::high;
    sample.seed = 1;
    // Must not be empty: an empty stop list afterwards is what marks the parameter as removed.
    sample.stop = {"END"};
    const core::ToolDefinition probe{"probe", "Compatibility probe",
                                     core::JSONValue(core::JSONValue::Object{{"type", "object"}})};
    const auto negotiated = core::ParameterNegotiator::negotiate(
        sample, {probe}, core::ParameterNegotiator::HasImages::yes, model);
    const auto &out = negotiated.parameters;
    // Presence of the list is what counts, not its length. A list published with no names still
    // gives yes or no verdicts.
    const bool hasList = model.supportedParameters.has_value();
    const auto has = [&model](core::Capability capability) {
        return model.capabilities.contains(capability);
    };
    // Two sources meet in these rows. Tools, reasoning effort and the listed parameters are judged
    // by the negotiated result; images, structured output and prompt caching are read straight
    // from the model's capabilities.
    return {
        {QStringLiteral("Tools (function calling)"), declaredVerdict(!negotiated.tools.empty())},
        {QStringLiteral("Images in the prompt"), declaredVerdict(has(core::Capability::vision))},
        {QStringLiteral("Temperature"), listedVerdict(hasList, out.temperature.has_value())},
        {QStringLiteral("Top-p"), listedVerdict(hasList, out.topP.has_value())},
        {QStringLiteral("Seed"), listedVerdict(hasList, out.seed.has_value())},
        {QStringLiteral("Stop sequences"), listedVerdict(hasList, !out.stop.empty())},
        {QStringLiteral("Reasoning effort"), declaredVerdict(out.reasoning.has_value())},
        {QStringLiteral("Structured output"),
         declaredVerdict(has(core::Capability::structuredOutput))},
        {QStringLiteral("Prompt caching"), declaredVerdict(has(core::Capability::promptCaching))},
    };
}

// Tests the same optional as compatibility(), so the sentence about "Sent as is" appears exactly
// when the rows can carry that verdict.
QString compatibilityNote(const core::ModelInfo &model) {
    if (model.supportedParameters) {
        return QStringLiteral("Computed by the negotiation that prepares every request: anything "
                              "marked Dropped is removed before sending and you are told in the "
                              "chat.");
    }
    return QStringLiteral("The provider publishes no parameter list for this model. Parameters "
                          "marked \u201cSent as is\u201d are sent when you set them; if the "
                          "provider rejects one, its error is shown.");
}

QString sourceDetail(const core::MetadataSource &source, const std::string &locale,
                     const std::string &timeZone) {
    // as<>() gives a null pointer for any other kind of source, so at most one of these branches
    // applies. The API date is formatted for the locale and time zone, while the documentation
    // date is a string shown as it stands.
    if (const auto *api = source.as<core::MetadataSource::ProviderAPI>()) {
        return QStringLiteral("Returned by the provider's API on ") +
               QString::fromStdString(formatDate(api->fetchedAt, locale, timeZone)) +
               QLatin1Char('.');
    }
    if (const auto *docs = source.as<core::MetadataSource::Documentation>()) {
        return QStringLiteral("Curated from the provider's documentation on ") +
               QString::fromStdString(docs->asOf) + QStringLiteral(": ") +
               QString::fromStdString(docs->url);
    }
    if (source.as<core::MetadataSource::Runtime>() != nullptr) {
        return QStringLiteral("Read from the model files and the runtime on this device.");
    }
    if (source.as<core::MetadataSource::User>() != nullptr) {
        return QStringLiteral("Entered by you for a custom endpoint.");
    }
    // Reached by an Unknown source and by any kind not handled above, so a source without its own
    // sentence is described as unverified.
    return QStringLiteral("No source: these fields are unverified and may be wrong.");
}

BadgeContent sourceBadge(const core::MetadataSource &source) {
    const QString label = QString::fromStdString(source.label());
    if (isUnsourced(source)) {
        return {label, QStringLiteral("questionmark.circle"), ExplorerTone::warning};
    }
    return {label, QStringLiteral("checkmark.seal"), ExplorerTone::accent};
}

// An absent error means the model can be used; otherwise the error's title becomes the badge's
// text.
BadgeContent availabilityBadge(const std::optional<core::ZorvaError> &unavailable) {
    if (!unavailable) {
        return {QStringLiteral("Usable now"), QStringLiteral("checkmark"), ExplorerTone::success};
    }
    return {QString::fromStdString(unavailable->title()),
            QStringLiteral("exclamationmark.triangle"), ExplorerTone::danger};
}

// Gives five rows in a fixed order whether or not vendor and release date are known. A missing one
// keeps its label but loses both value and source, so the model's source is not named for a value
// it did not supply.
std::vector<FactContent> identityFacts(const core::ModelInfo &model, const QString &runsAt,
                                       const std::string &locale, const std::string &timeZone) {
    const QString label = explorerSourceLabel(model);
    std::vector<FactContent> rows{
        {QStringLiteral("Name"), QString::fromStdString(model.displayName), label, false},
        {QStringLiteral("Model id"), QString::fromStdString(model.ref.modelID),
         QStringLiteral("Sent to the provider as is"), true},
        {QStringLiteral("Runs at"), runsAt, std::nullopt, false},
    };
    if (model.vendor) {
        rows.push_back(
            {QStringLiteral("Vendor"), QString::fromStdString(*model.vendor), label, false});
    } else {
        rows.push_back({QStringLiteral("Vendor"), std::nullopt, std::nullopt, false});
    }
    if (model.createdAt) {
        rows.push_back(
            {QStringLiteral("Released"),
             QString::fromStdString(formatDate(*model.createdAt, locale, timeZone, DateForm::date)),
             label, false});
    } else {
        rows.push_back({QStringLiteral("Released"), std::nullopt, std::nullopt, false});
    }
    return rows;
}

std::vector<FactContent> limitFacts(const core::ModelInfo &model, const std::string &locale) {
    const QString label = explorerSourceLabel(model);
    // The second column changes its role with the count: it names the source of a known limit and
    // reads "Not published" beside a missing one.
    const auto row = [&](const QString &name, std::optional<std::int64_t> count) {
        return FactContent{name, tokenCount(count, locale),
                           count ? label : QStringLiteral("Not published"), false};
    };
    return {row(QStringLiteral("Context window"), model.contextLength),
            row(QStringLiteral("Maximum output"), model.maxOutputTokens)};
}

// Walks all capabilities of the enum rather than those of the model, so one the model lacks still
// gets a row, with its flag false. The rows therefore keep the same number and order for every
// model.
std::vector<CapabilityRow> capabilities(const core::ModelInfo &model) {
    std::vector<CapabilityRow> rows;
    for (const auto &[capability, name] : core::EnumTraits<core::Capability>::cases) {
        rows.push_back({capability, explorerText(core::label(capability)),
                        explorerText(core::symbol(capability)),
                        model.capabilities.contains(capability)});
    }
    return rows;
}

// Absent for a sourced model, so the note appears under the same condition as the warning tone in
// sourceBadge.
std::optional<QString> capabilitiesNote(const core::ModelInfo &model) {
    if (!isUnsourced(model.source)) {
        return std::nullopt;
    }
    return QStringLiteral("These capabilities have no source. Zorva shows no capability badge "
                          "for this model elsewhere in the app.");
}

// Keeps three cases apart: no list gives a sentence and no detail, an empty list gives the detail
// "0" and another sentence, and a list with names gives its size, the names and a footnote on
// their source.
ParametersContent parameters(const core::ModelInfo &model) {
    ParametersContent content;
    if (!model.supportedParameters) {
        content.sentence = QStringLiteral("Not published for this model.");
        return content;
    }
    const auto &names = *model.supportedParameters;
    content.detail = QString::number(names.size());
    if (names.empty()) {
        content.sentence = QStringLiteral("The provider lists none.");
        return content;
    }
    // A std::set of bytes is already in plain string order.
    for (const auto &name : names) {
        content.names.push_back(QString::fromStdString(name));
    }
    content.footnote = QStringLiteral("As listed by the provider. Source: ") +
                       explorerSourceLabel(model) + QLatin1Char('.');
    return content;
}

// Prices from 1 up get two decimals, so 2.5 reads "$2.50 per 1M tokens". Smaller ones get up to
// four significant digits, so 0.0375 reads "$0.0375 per 1M tokens", where two decimals would round
// it to 0.04. An absent, infinite or NaN price gives no text.
std::optional<QString> price(std::optional<double> value) {
    if (!value || !std::isfinite(*value)) {
        return std::nullopt;
    }
    // Zero is a known price, unlike an absent one, and is written without the unit.
    if (*value == 0) {
        return QStringLiteral("$0");
    }
    // fmt writes "g" as C's printf does, with a point in every locale.
    const std::string figure =
        *value >= 1 ? fmt::format("{:.2f}", *value) : fmt::format("{:.4g}", *value);
    return QStringLiteral("$") + QString::fromStdString(figure) + QStringLiteral(" per 1M tokens");
}

PricingContent pricing(const core::ModelInfo &model) {
    PricingContent content;
    // Set before the early returns, so a local model that has a price record shows its date too.
    if (model.pricing) {
        content.detail = QStringLiteral("As of ") + QString::fromStdString(model.pricing->asOf);
    }
    // Comes before the test for a missing price: a local model would otherwise be described as
    // having an unknown cost.
    if (core::isLocal(model.ref.provider)) {
        content.sentence = QStringLiteral("Runs on this ") + explorerText(core::DeviceName::noun) +
                           QStringLiteral(". There is no per-token charge; it uses battery and "
                                          "memory instead.");
        return content;
    }
    if (!model.pricing) {
        content.sentence = QStringLiteral("No published price is known for this model, so its "
                                          "cost is shown as unavailable rather than guessed.");
        return content;
    }
    const core::Pricing &prices = *model.pricing;
    const auto row = [&content](const QString &label, std::optional<QString> value) {
        content.rows.push_back({label, std::move(value), std::nullopt, false});
    };
    // Input and output have a row even when their price is absent, which then shows as missing.
    // The two cache rows below appear only when the provider gives a price for them.
    row(QStringLiteral("Input"), price(prices.inputPerMTok));
    row(QStringLiteral("Output"), price(prices.outputPerMTok));
    if (prices.cachedInputPerMTok) {
        row(QStringLiteral("Cached input"), price(prices.cachedInputPerMTok));
    }
    if (prices.cacheWritePerMTok) {
        row(QStringLiteral("Cache write"), price(prices.cacheWritePerMTok));
    }
    row(QStringLiteral("Price date"), QString::fromStdString(prices.asOf));
    // Prices come from provider lists and a fetched catalogue: only an https address is a link.
    if (prices.sourceURL) {
        content.link = webLink(QString::fromStdString(*prices.sourceURL));
    }
    content.footnote = QStringLiteral("US dollars. Used only to estimate cost from the tokens a "
                                      "provider reports; the provider's invoice is the reference.");
    return content;
}

// Nearly all rows come from the model card; the size is the figure passed in by the caller, and
// the speed comes from the card's verified record. The revision is cut to its first 12 characters,
// so a 40-character commit hash loses its last 28.
std::vector<FactContent> localFacts(const local::LocalModelCard &card,
                                    std::optional<std::int64_t> bytesOnDisk) {
    const QString fromCard = QStringLiteral("Model card");
    const auto value = [](const std::string &field) { return QString::fromStdString(field); };
    std::vector<FactContent> rows{
        {QStringLiteral("Publisher"), value(card.publisher), fromCard, false},
        {QStringLiteral("Repository"), value(card.repo), fromCard, true},
        {QStringLiteral("Revision"), explorerText(core::text::prefix(card.revision, 12)),
         QStringLiteral("Commit the file hashes were taken from"), true},
        {QStringLiteral("Architecture"), value(card.architecture), fromCard, false},
        {QStringLiteral("Quantization"), value(card.quantization), fromCard, false},
    };
    // A negative count is treated like a missing one, and the source goes with it.
    if (card.parameterCount && *card.parameterCount >= 0) {
        rows.push_back({QStringLiteral("Parameters"), LabFormat::compact(*card.parameterCount),
                        fromCard, false});
    } else {
        rows.push_back({QStringLiteral("Parameters"), std::nullopt, std::nullopt, false});
    }
    rows.push_back({QStringLiteral("License"), value(card.licenseID), fromCard, false});
    // An absent size means the model is not installed. A negative one counts as measured but
    // without a usable figure: the value is missing and the source still reads "Measured on
    // device". Zero is formatted like any other size.
    if (bytesOnDisk) {
        rows.push_back(
            {QStringLiteral("Size on disk"),
             *bytesOnDisk >= 0 ? std::optional(formattedByteCount(*bytesOnDisk)) : std::nullopt,
             QStringLiteral("Measured on device"), false});
    } else {
        rows.push_back(
            {QStringLiteral("Size on disk"), std::nullopt, QStringLiteral("Not installed"), false});
    }
    // The row exists only with a record. A speed of 42.34 reads "42.3 tok/s"; a negative, infinite
    // or NaN speed leaves the value missing, while the source still names machine, platform,
    // system version and date. That text ends by saying the figure is not from the reader's own
    // device.
    if (card.verified) {
        const local::VerifiedRecord &verified = *card.verified;
        rows.push_back({QStringLiteral("Verified speed"),
                        std::isfinite(verified.tokensPerSecond) && verified.tokensPerSecond >= 0
                            ? std::optional(QString::fromStdString(
                                  fmt::format("{:.1f} tok/s", verified.tokensPerSecond)))
                            : std::nullopt,
                        QStringLiteral("Measured on ") + value(verified.machine) +
                            QStringLiteral(", ") + value(verified.platform) + QLatin1Char(' ') +
                            value(verified.osVersion) + QStringLiteral(", ") +
                            value(verified.date) + QStringLiteral(". Not this ") +
                            explorerText(core::DeviceName::noun) + QLatin1Char('.'),
                        false});
    }
    return rows;
}

} // namespace zorva::ui
