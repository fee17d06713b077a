/*
 * Turns the result of a local benchmark run into text first and into widgets second.
 * benchmarkResultContent reads the result and fills a BenchmarkResultContent; the card's
 * constructor asks for that value and lays it out from top to bottom without going back to the
 * result. Small helpers turn missing or negative counts into empty optionals, which travel on to
 * the tiles and fact rows as values that are not there. The content is dropped when the
 * constructor ends, so the card is a snapshot and another result needs another card.
 */
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkResultCard.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaUI/Shared/FactRow.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"

#include <QHBoxLayout>
#include <QStringList>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace zorva::ui {
namespace {

using local::LocalBenchmark;
using local::LocalBenchmarkResult;
using Tile = BenchmarkResultContent::Tile;
using Fact = BenchmarkResultContent::Fact;

// Passes the length along with the pointer, because a string_view need not end in a null
// character.
QString resultText(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// Each word with a capital first letter.
QString capitalisedWords(const QString &text) {
    // Splitting at single spaces turns a doubled space into an empty word, and joining puts it
    // back, so the spacing survives. The emptiness test protects word[0]. Letters after the first
    // stay as they are: "long coDE" becomes "Long CoDE".
    QStringList words = text.split(QLatin1Char(' '));
    for (auto &word : words) {
        if (!word.isEmpty()) {
            word[0] = word[0].toUpper();
        }
    }
    return words.join(QLatin1Char(' '));
}

// A negative size counts as not measured, while zero is a real value and is shown.
std::optional<QString> memoryText(std::optional<std::int64_t> bytes) {
    if (!bytes || *bytes < 0) {
        return std::nullopt;
    }
    return formattedByteCount(*bytes);
}

// Follows the same rule as memoryText: absent or below zero gives no value, and zero is formatted
// like other counts.
std::optional<QString> tokenText(std::optional<std::int64_t> count) {
    if (!count || *count < 0) {
        return std::nullopt;
    }
    return formattedTokens(*count);
}

// Treats an empty text like a missing one, so a fact row gets either real words or no value at
// all.
std::optional<QString> nonEmpty(const std::optional<std::string> &text) {
    if (!text || text->empty()) {
        return std::nullopt;
    }
    return QString::fromStdString(*text);
}

// The output limit of the set the result names; a missing or unknown name counts as general.
std::int64_t outputLimit(const LocalBenchmarkResult &result) {
    auto set = LocalBenchmark::PromptSet::general;
    if (result.promptSet) {
        // The variable already holds the general set, so passing it to value_or keeps that set
        // when the stored name matches none.
        set = core::fromRawValue<LocalBenchmark::PromptSet>(*result.promptSet).value_or(set);
    }
    return LocalBenchmark::defaultMaxOutputTokens(set);
}

QString thermalTitle(local::ThermalLevel level) {
    return capitalisedWords(resultText(core::rawValue(level)));
}

// Equal stretch gives each tile the same share of the row, so rows with the same number of tiles
// line up in columns under each other.
QWidget *tileRow(const std::vector<Tile> &tiles, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::md));
    for (const auto &tile : tiles) {
        auto *metric = new design::MetricTile(tile.label, tile.value, tile.unit, tile.symbol, row);
        layout->addWidget(metric, 1, Qt::AlignTop);
    }
    return row;
}

// The caption takes the stretch, which leaves the badge at its own width.
QWidget *kindRow(const QString &badge, const QString &symbol, design::ZorvaBadge::Tone tone,
                 const QString &caption, QWidget *parent) {
    auto *row = new QWidget(parent);
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    layout->addWidget(new design::ZorvaBadge(badge, symbol, tone, row), 0, Qt::AlignVCenter);
    auto *text = new design::ZorvaText(caption, design::ZorvaFont::caption(),
                                       design::ZorvaColor::textSecondary, row);
    layout->addWidget(text, 1, Qt::AlignVCenter);
    return row;
}

// Gives back two things: the new widget as the return value, for the caller to place, and its
// layout through the reference, for the caller to fill. The pointer passed in is overwritten, so
// its earlier value does not matter.
QWidget *block(QWidget *parent, QVBoxLayout *&layout) {
    auto *column = new QWidget(parent);
    layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::sm));
    return column;
}

design::ZorvaText *heading(const QString &text, QWidget *parent) {
    return new design::ZorvaText(text, design::ZorvaFont::captionEmphasis(),
                                 design::ZorvaColor::textSecondary, parent);
}

} // namespace

const QString BenchmarkResultContent::noColdSample = QStringLiteral(
    "No cold sample: the model was already in memory. Turn on \u201cUnload first\u201d to "
    "measure one.");
const QString BenchmarkResultContent::noText = QStringLiteral("No text was generated.");

// Collects the parts in a fixed order and joins them at the end, so a missing figure leaves no
// stray separator. The total time and the stop reason are added without a condition, which means
// the line is never empty.
QString benchmarkSampleLine(const LocalBenchmarkResult::Sample &sample) {
    QStringList parts;
    if (const auto first = LabFormat::secondsValue(sample.timeToFirstToken)) {
        parts << QStringLiteral("first token ") + *first + QStringLiteral(" s");
    }
    if (const auto answer = LabFormat::secondsValue(sample.timeToFirstAnswerToken)) {
        parts << QStringLiteral("first answer token ") + *answer + QStringLiteral(" s");
    }
    if (const auto prefill = LabFormat::speed(sample.promptTokensPerSecond)) {
        parts << QStringLiteral("prefill ") + *prefill + QStringLiteral(" tok/s");
    }
    if (const auto decode = LabFormat::speed(sample.decodeTokensPerSecond)) {
        parts << QStringLiteral("decode ") + *decode + QStringLiteral(" tok/s");
    }
    // Zero is kept here and for the output count, so a prompt that produced nothing still reads as
    // zero out. The thinking count further down needs more than zero, because most readers gain
    // nothing from a mention of no thinking.
    if (sample.promptTokens && *sample.promptTokens >= 0) {
        parts << formattedTokens(*sample.promptTokens) + QStringLiteral(" in");
    }
    if (sample.outputTokens && *sample.outputTokens >= 0) {
        parts << formattedTokens(*sample.outputTokens) + QStringLiteral(" out");
    }
    if (sample.reasoningTokens && *sample.reasoningTokens > 0) {
        parts << QString::number(*sample.reasoningTokens) + QStringLiteral(" thinking");
    }
    const double total = sample.totalTime;
    // Totals below ten seconds get two decimals and others one: 4.256 reads "4.26 s total" and
    // 12.34 reads "12.3 s total". The choice is made before rounding, so 9.999 still takes the
    // first form and reads "10.00 s total". A value that is not finite goes through the second
    // form and comes out as a word such as "inf".
    parts << QString::fromStdString(std::isfinite(total) && total < 10
                                        ? fmt::format("{:.2f}", total)
                                        : fmt::format("{:.1f}", total)) +
                 QStringLiteral(" s total");
    parts << resultText(core::label(sample.stopReason)).toLower();
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Makes all text the card shows and creates no widgets, so the wording can be checked without
// building a card.
BenchmarkResultContent benchmarkResultContent(const LocalBenchmarkResult &result) {
    BenchmarkResultContent content;
    content.provenance = QString::fromStdString(result.provenanceLabel());

    const QString seconds = QStringLiteral("s");
    const QString perSecond = QStringLiteral("tok/s");
    // Without a cold sample the tiles stay absent as a whole, which the card takes as the sign to
    // show a sentence instead. The load time belongs to the run and not to the sample, so it is
    // read from the result.
    if (const auto cold = result.cold()) {
        content.coldTiles = std::vector<Tile>{
            {QStringLiteral("First token"), LabFormat::secondsValue(cold->timeToFirstToken),
             seconds, QStringLiteral("bolt")},
            {QStringLiteral("Decode"), LabFormat::speed(cold->decodeTokensPerSecond), perSecond,
             QStringLiteral("speedometer")},
            {QStringLiteral("Load"), LabFormat::secondsValue(result.loadTime), seconds,
             QStringLiteral("arrow.down.to.line")},
        };
    }
    const auto warm = result.warm();
    // The number counts the warm samples, and just a count of one drops the plural: 1 gives
    // "Median of 1 later prompt", while 0 and 4 both end in "prompts".
    content.warmHeader = QStringLiteral("Median of %1 later prompt%2")
                             .arg(warm.size())
                             .arg(warm.size() == 1 ? QString() : QStringLiteral("s"));
    // The result's own methods supply these warm figures; this step adds labels and units and
    // formats the numbers.
    content.warmTiles = {
        {QStringLiteral("First token"), LabFormat::secondsValue(result.warmTimeToFirstToken()),
         seconds, QStringLiteral("bolt")},
        {QStringLiteral("Decode"), LabFormat::speed(result.warmDecodeTokensPerSecond()), perSecond,
         QStringLiteral("speedometer")},
        {QStringLiteral("Prefill"), LabFormat::speed(result.warmPromptTokensPerSecond()), perSecond,
         QStringLiteral("text.insert")},
    };
    content.runTiles = {
        {QStringLiteral("Peak memory"), memoryText(result.peakMemoryBytes()), std::nullopt,
         QStringLiteral("memorychip")},
        {QStringLiteral("Total"), LabFormat::secondsValue(result.totalTime), seconds,
         QStringLiteral("clock")},
        {QStringLiteral("Tokens out"), LabFormat::grouped(result.tokensGenerated), std::nullopt,
         QStringLiteral("number")},
    };

    // Keeps the smallest context length that a sample reports, as that was the tightest limit in
    // the run. value_or seeds the minimum with the first length found: with 8192, none and 4096 it
    // goes to 8192, stays there, then drops to 4096. If no sample reports one, the fact has no
    // value.
    std::optional<std::int64_t> contextUsed;
    for (const auto &sample : result.samples) {
        if (sample.effectiveContextLength) {
            contextUsed = std::min(contextUsed.value_or(*sample.effectiveContextLength),
                                   *sample.effectiveContextLength);
        }
    }
    std::optional<QString> revision;
    // An empty revision counts as missing; a longer one is cut to a prefix of 12, enough to
    // recognise it in a narrow row.
    if (result.modelRevision && !result.modelRevision->empty()) {
        revision = resultText(core::text::prefix(*result.modelRevision, 12));
    }
    // Each entry gives label, value, source and whether to use the mono font. Rows without a value
    // stay in the list, so its length and order are the same for every result. The device row
    // falls back to the device's identifier only when measuredOn is absent, not when it is empty.
    // The output limit is the default of the prompt set rather than a figure stored in the result,
    // and the seed beside it is fixed text that has to be kept in step with the benchmark.
    content.facts = {
        {QStringLiteral("Device"),
         nonEmpty(result.measuredOn.value_or(result.device.modelIdentifier)), std::nullopt, true},
        {QStringLiteral("System"),
         resultText(local::DeviceFacts::systemName(result.device.platform)) + QLatin1Char(' ') +
             QString::fromStdString(result.device.osVersion),
         std::nullopt, false},
        {QStringLiteral("Prompt set"),
         result.promptSet
             ? std::optional(capitalisedWords(QString::fromStdString(*result.promptSet)))
             : std::nullopt,
         std::nullopt, false},
        {QStringLiteral("Model revision"), revision, std::nullopt, true},
        {QStringLiteral("Architecture"), nonEmpty(result.architecture), std::nullopt, true},
        {QStringLiteral("Quantization"), nonEmpty(result.quantization), std::nullopt, false},
        {QStringLiteral("Model context window"), tokenText(result.contextLength), std::nullopt,
         false},
        {QStringLiteral("Context used"), tokenText(contextUsed), std::nullopt, false},
        {QStringLiteral("Thermal state"),
         thermalTitle(result.thermalBefore) + QStringLiteral(" before, ") +
             thermalTitle(result.thermalAfter) + QStringLiteral(" after"),
         std::nullopt, false},
        {QStringLiteral("Weights in memory"), memoryText(result.weightsMemoryBytes), std::nullopt,
         false},
        {QStringLiteral("Output limit"),
         formattedTokens(outputLimit(result)) + QStringLiteral(" per prompt, seed 7"), std::nullopt,
         false},
    };

    // Keeps the order of the samples. An empty preview is replaced by words here, so the card can
    // show the text without a test of its own.
    for (const auto &sample : result.samples) {
        content.prompts.push_back(
            {QString::fromStdString(sample.promptID), sample.cold, benchmarkSampleLine(sample),
             sample.outputPreview.empty() ? BenchmarkResultContent::noText
                                          : QString::fromStdString(sample.outputPreview)});
    }
    return content;
}

// The result is read during construction alone and no reference to it is kept, so the caller may
// let go of it afterwards.
BenchmarkResultCard::BenchmarkResultCard(const LocalBenchmarkResult &result, QWidget *parent)
    : design::ZorvaCard(design::ZorvaCard::defaultPadding, design::ZorvaCard::defaultRadius,
                        std::nullopt, parent) {
    setObjectName(QStringLiteral("benchmark-result"));
    const auto content = benchmarkResultContent(result);
    // The local variable content hides the inherited method of that name, hence the explicit
    // this->.
    QVBoxLayout *column = this->content();
    // Full width, so the wrapped texts get their heights for it.
    column->setAlignment(Qt::Alignment());
    column->setSpacing(design::pixels(design::ZorvaSpace::md));

    column->addWidget(
        new design::SectionTitle(QStringLiteral("Result"), QStringLiteral("Saved"), this));
    auto *provenance =
        new design::ZorvaBadge(content.provenance, resultText(core::DeviceName::symbol),
                               design::ZorvaBadge::Tone::accent, this);
    provenance->setObjectName(QStringLiteral("benchmark-result-provenance"));
    // Left alignment keeps the badge at its natural width; without it the column would stretch it
    // across the card.
    column->addWidget(provenance, 0, Qt::AlignLeft);

    QVBoxLayout *coldLayout = nullptr;
    // The call to block sets coldLayout, so it has to come before the first use of that pointer
    // below.
    column->addWidget(block(this, coldLayout));
    // These widgets are created with the card as parent, and adding them to the block's layout
    // hands them over to the block's own widget.
    coldLayout->addWidget(kindRow(QStringLiteral("Cold"), QStringLiteral("snowflake"),
                                  design::ZorvaBadge::Tone::cyan,
                                  QStringLiteral("First generation after loading"), this));
    // The cold heading stays in both cases, and either the tiles or the explaining sentence
    // follows it.
    if (content.coldTiles) {
        coldLayout->addWidget(tileRow(*content.coldTiles, this));
    } else {
        auto *none = new design::ZorvaText(BenchmarkResultContent::noColdSample,
                                           design::ZorvaFont::footnote(),
                                           design::ZorvaColor::textSecondary, this);
        none->setObjectName(QStringLiteral("benchmark-result-no-cold"));
        coldLayout->addWidget(none);
    }
    column->addWidget(new LabDivider(this));

    QVBoxLayout *warmLayout = nullptr;
    column->addWidget(block(this, warmLayout));
    warmLayout->addWidget(kindRow(QStringLiteral("Warm"), QStringLiteral("flame"),
                                  design::ZorvaBadge::Tone::warning, content.warmHeader, this));
    // The warm medians and the figures of the whole run sit in two rows of three tiles, one under
    // the other.
    warmLayout->addWidget(tileRow(content.warmTiles, this));
    warmLayout->addWidget(tileRow(content.runTiles, this));
    column->addWidget(new LabDivider(this));

    column->addWidget(heading(QStringLiteral("Repeatability"), this));
    auto *facts = new QWidget(this);
    auto *factsLayout = new QVBoxLayout(facts);
    factsLayout->setContentsMargins(0, 0, 0, 0);
    // No spacing is added between the fact rows here, unlike in the blocks above.
    factsLayout->setSpacing(0);
    for (const auto &fact : content.facts) {
        factsLayout->addWidget(new FactRow(fact.label, fact.value, fact.source, fact.mono, facts));
    }
    column->addWidget(facts);
    column->addWidget(new LabDivider(this));

    column->addWidget(heading(QStringLiteral("Per prompt"), this));
    for (const auto &prompt : content.prompts) {
        auto *row = new QWidget(this);
        // The name is built from the prompt's id, so a search by object name finds one certain row
        // only if the ids in a run differ.
        row->setObjectName(QStringLiteral("benchmark-result-prompt-") + prompt.promptID);
        auto *rowLayout = new QVBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        rowLayout->setSpacing(design::pixels(design::ZorvaSpace::xxs));
        auto *top = new QWidget(row);
        auto *topLayout = new QHBoxLayout(top);
        topLayout->setContentsMargins(0, 0, 0, 0);
        topLayout->setSpacing(design::pixels(design::ZorvaSpace::sm));
        topLayout->addWidget(new design::ZorvaText(prompt.promptID, design::ZorvaFont::monoSmall(),
                                                   design::ZorvaColor::textPrimary, top),
                             0, Qt::AlignVCenter);
        topLayout->addWidget(
            new design::ZorvaBadge(
                prompt.cold ? QStringLiteral("Cold") : QStringLiteral("Warm"), std::nullopt,
                prompt.cold ? design::ZorvaBadge::Tone::cyan : design::ZorvaBadge::Tone::warning,
                top),
            0, Qt::AlignVCenter);
        // The stretch at the end takes the spare width and keeps the id and its badge together on
        // the left.
        topLayout->addStretch(1);
        rowLayout->addWidget(top);
        rowLayout->addWidget(new design::ZorvaText(prompt.line, design::ZorvaFont::caption(),
                                                   design::ZorvaColor::textSecondary, row));
        auto *preview = new design::ZorvaText(prompt.preview, design::ZorvaFont::caption(),
                                              design::ZorvaColor::textTertiary, row);
        // Two lines limit what is seen; the accessible name set below still carries the whole
        // preview.
        preview->setMaxLines(2);
        rowLayout->addWidget(preview);
        // Read as one element.
        row->setAccessibleName(prompt.promptID + QStringLiteral(", ") +
                               (prompt.cold ? QStringLiteral("Cold") : QStringLiteral("Warm")) +
                               QStringLiteral(", ") + prompt.line + QStringLiteral(", ") +
                               prompt.preview);
        column->addWidget(row);
    }
}

} // namespace zorva::ui
