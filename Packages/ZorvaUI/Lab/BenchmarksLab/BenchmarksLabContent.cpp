/*
 * Works out the texts, tiles, badges, chart bars and rows for stored benchmark records, without
 * creating widgets. partitionBenchmarks first splits the records into those measured on this
 * device and the others; the first group is what the chart bars and the comparison rows are made
 * from, while benchmarkRecordContent turns a single record into the content of its card. The two
 * groups hold pointers into the caller's records, which therefore have to outlive them. Nothing is
 * remembered between calls: device, locale, time zone and current time come in as arguments.
 */
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabFormat.hpp"

#include <QStringList>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

using BenchSet = local::LocalBenchmark::PromptSet;
using BenchTile = LabRunContent::Tile;
using BenchTone = design::ZorvaBadge::Tone;

QString benchPageText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Adds an "s" for every count but one: 0 gives "0 records", 1 gives "1 record". That fits only
// words with a regular plural.
QString benchPlural(std::int64_t count, const char *word) {
    return QString::number(count) + QLatin1Char(' ') + QLatin1String(word) +
           (count == 1 ? QString() : QStringLiteral("s"));
}

// Negative sizes count as unknown and give no value; zero is formatted.
std::optional<QString> benchMemoryValue(std::optional<std::int64_t> bytes) {
    if (!bytes || *bytes < 0) {
        return std::nullopt;
    }
    return formattedByteCount(*bytes);
}

// Each word with its first letter in upper case and the rest in lower case.
QString benchTitledWords(const std::string &text) {
    // An example: "LONG code" becomes "Long Code". Empty words from doubled spaces are skipped and
    // come back when the words are joined.
    QStringList words = benchPageText(text).split(QLatin1Char(' '));
    for (auto &word : words) {
        if (!word.isEmpty()) {
            word = word.left(1).toUpper() + word.mid(1).toLower();
        }
    }
    return words.join(QLatin1Char(' '));
}

QString benchDateText(core::Date date, const std::string &locale, const std::string &timeZone) {
    return QString::fromStdString(formatDate(date, locale, timeZone, DateForm::dateAndTime));
}

// The system's name as a record's notes store it: our own case name reads as the system's.
QString benchSystemWord(const std::optional<std::string> &platform) {
    // A missing or empty platform, as in records without decoded notes, reads as this system, and
    // so does the raw name of the linux case. Another name is shown just as it was stored.
    if (!platform || platform->empty() ||
        *platform == core::rawValue(local::DeviceFacts::Platform::linux)) {
        return benchPageText(core::DeviceName::system);
    }
    return benchPageText(*platform);
}

constexpr std::size_t benchBarCount = 10;

} // namespace

QString benchmarkRunTitle() {
    return QStringLiteral("Run on this ") + benchPageText(core::DeviceName::noun);
}

QString benchmarkPromptCountDetail(std::int64_t count) {
    return QString::number(count) + QStringLiteral(" fixed prompts");
}

// The switch has no default, so a compiler can warn when a new set lacks a sentence. The empty
// text at the end is reached only by a value outside the four cases.
QString benchmarkSetDescription(BenchSet set) {
    switch (set) {
    case BenchSet::general:
        return QStringLiteral("Short everyday questions, greedy decoding.");
    case BenchSet::reasoning:
        return QStringLiteral("Word problems with thinking on where the model supports it. Longer "
                              "answers, sampled with a fixed seed.");
    case BenchSet::coding:
        return QStringLiteral("Write, fix and refactor small pieces of code.");
    case BenchSet::vision:
        return QStringLiteral("Three generated images with known content, one question each.");
    }
    return {};
}

double benchmarkProgressFraction(std::int64_t progress, std::int64_t count) {
    // Raising the count to at least 1 avoids a division by zero: 3 of 12 gives 0.25, and 0 of 0
    // gives 0. Nothing limits the result from above, so progress beyond the count yields more than
    // 1.
    return static_cast<double>(progress) / static_cast<double>(std::max<std::int64_t>(count, 1));
}

QString benchmarkProgressText(std::int64_t progress, std::int64_t count) {
    // Zero finished prompts covers both loading and the first prompt, which a bare "0 of 5" would
    // not explain.
    if (progress == 0) {
        return QStringLiteral("Loading the model and running the first prompt…");
    }
    return QString::number(progress) + QStringLiteral(" of ") + QString::number(count) +
           QStringLiteral(" prompts measured");
}

// A record counts as local to this machine when it came from the mlx provider and carries this
// device's model identifier. On a simulator the answer is no for every record. Two machines of the
// same model cannot be told apart.
bool benchmarkIsHere(const persistence::BenchmarkRecord &record, const local::DeviceFacts &device) {
    return record.model.provider == core::ProviderKind::mlx &&
           device.platform != local::DeviceFacts::Platform::simulator &&
           record.deviceModel == device.modelIdentifier;
}

// Each entry lands in exactly one of the two lists and keeps its relative order, which
// latestWarmRun relies on later. The lists store addresses, so adding to, sorting or destroying
// the vector makes them invalid.
BenchmarkPartition partitionBenchmarks(const std::vector<BenchmarkEntry> &records,
                                       const local::DeviceFacts &device) {
    BenchmarkPartition parts;
    for (const auto &entry : records) {
        (benchmarkIsHere(entry.record, device) ? parts.here : parts.other).push_back(&entry);
    }
    return parts;
}

// Records that are not there yet give two empty lists. The pointers lead into the vector inside
// the optional, so that optional must live as long as the result.
BenchmarkPartition partitionBenchmarks(const std::optional<std::vector<BenchmarkEntry>> &records,
                                       const local::DeviceFacts &device) {
    return records ? partitionBenchmarks(*records, device) : BenchmarkPartition{};
}

QString benchmarkRecordCount(std::int64_t count) {
    return benchPlural(count, "record");
}

QString benchmarkClearedText(std::int64_t count) {
    return benchPlural(count, "record") + QStringLiteral(" deleted");
}

std::vector<BenchmarkBar> benchmarkBars(const std::vector<const BenchmarkEntry *> &here,
                                        const BenchmarkCardName &cardName) {
    std::vector<BenchmarkBar> bars;
    for (const BenchmarkEntry *entry : here) {
        // Counts bars and not records, so records without a speed do not use up a place.
        if (bars.size() == benchBarCount) {
            break;
        }
        const auto &record = entry->record;
        if (!record.tokensPerSecond) {
            continue;
        }
        // A lookup function may be left out, and one that is given may find no name; the model's
        // id stands in for both.
        const std::string name = cardName
                                     ? cardName(record.model.modelID).value_or(record.model.modelID)
                                     : record.model.modelID;
        // The number comes from the bars made so far and so has no gaps: speeds of 20, none and 35
        // give bars 1 and 2. It also keeps the labels apart when one model was measured several
        // times.
        bars.push_back(BenchmarkBar{
            record.id,
            QString::number(bars.size() + 1) + QStringLiteral(". ") + QString::fromStdString(name),
            record.isColdStart ? QStringLiteral("Cold") : QStringLiteral("Warm"),
            *record.tokensPerSecond});
    }
    return bars;
}

// Leaves a quarter of headroom above the tallest bar: 40 gives 50. With no bars, or none above 1,
// the bound is 1.25, so the axis never shrinks to nothing. Values that are not finite are passed
// over, as one infinity would ruin the scale.
double benchmarkChartUpperBound(const std::vector<BenchmarkBar> &bars) {
    double largest = 0;
    for (const auto &bar : bars) {
        if (std::isfinite(bar.value)) {
            largest = std::max(largest, bar.value);
        }
    }
    return largest <= 1 ? 1.25 : largest * 1.25;
}

QString benchmarkBarValue(double value) {
    return QString::fromStdString(fmt::format("{:.1f}", value));
}

QString benchmarkChartName() {
    return QStringLiteral("Decode speed of past runs on this ") +
           benchPageText(core::DeviceName::noun);
}

QString benchmarkChartDescription(const std::vector<BenchmarkBar> &bars) {
    QStringList parts;
    for (const auto &bar : bars) {
        parts.push_back(bar.label + QStringLiteral(", ") + bar.kind.toLower() +
                        QStringLiteral(": ") + benchmarkBarValue(bar.value) +
                        QStringLiteral(" tokens per second"));
    }
    return parts.join(QStringLiteral(". "));
}

// Returns the same three tiles whether or not the row was measured; missing figures are tiles
// without a value. The symbols stay empty.
std::vector<BenchTile> comparisonTiles(const ComparisonRow &row) {
    return {
        BenchTile{
            QStringLiteral("Decode"), LabFormat::speed(row.speed), QStringLiteral("tok/s"), {}},
        BenchTile{QStringLiteral("First token"),
                  LabFormat::secondsValue(row.firstToken),
                  QStringLiteral("s"),
                  {}},
        BenchTile{QStringLiteral("Peak memory"), benchMemoryValue(row.peak), std::nullopt, {}},
    };
}

// Takes the first warm match and compares no dates, so the list must be ordered newest first for
// the result to be the latest run. Cold runs are passed over, and null means that the model has no
// warm run in the list.
const BenchmarkEntry *latestWarmRun(const std::vector<const BenchmarkEntry *> &here,
                                    const std::string &modelID) {
    const auto found = std::ranges::find_if(here, [&](const BenchmarkEntry *entry) {
        return entry->record.model.modelID == modelID && !entry->record.isColdStart;
    });
    return found == here.end() ? nullptr : *found;
}

// Makes one row for each installed model, in the order given. A model without a warm run keeps its
// row with the words for not measured and three empty figures; otherwise the date of the run
// replaces those words.
std::vector<ComparisonRow> hereComparisonRows(const std::vector<local::InstalledModel> &installed,
                                              const std::vector<const BenchmarkEntry *> &here,
                                              const std::string &locale,
                                              const std::string &timeZone) {
    std::vector<ComparisonRow> rows;
    rows.reserve(installed.size());
    for (const auto &model : installed) {
        ComparisonRow row{QString::fromStdString(model.card.displayName),
                          QStringLiteral("Not measured here"),
                          {},
                          {},
                          {}};
        if (const BenchmarkEntry *latest = latestWarmRun(here, model.id())) {
            const auto &record = latest->record;
            row.detail = benchDateText(record.createdAt, locale, timeZone);
            row.speed = record.tokensPerSecond;
            row.firstToken = record.timeToFirstToken;
            row.peak = record.peakMemoryBytes;
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// On a simulator the word itself is shown in place of a model identifier.
QString benchmarkDeviceBadge(const local::DeviceFacts &device) {
    return device.platform == local::DeviceFacts::Platform::simulator
               ? QStringLiteral("Simulator")
               : QString::fromStdString(device.modelIdentifier);
}

// Erasing keeps the order of the remaining entries, so the installed ones still lead. Every entry
// returned has verified figures, which verificationRow needs.
std::vector<local::ModelRegistry::Entry> verificationEntries(const local::ModelRegistry &registry) {
    std::vector<local::ModelRegistry::Entry> entries = registry.installedFirst();
    std::erase_if(entries, [](const auto &entry) { return !entry.card.verified.has_value(); });
    return entries;
}

// Taking the smaller number keeps a short list from being counted past its end.
std::size_t shownCatalogueRows(std::size_t total, bool showAll) {
    return showAll ? total : std::min(total, shortCatalogueRows);
}

// The entry must have verified figures, since they are read without a test; verificationEntries
// sees to that. The date is the card's own text and is shown unformatted, unlike the dates of
// stored records.
ComparisonRow verificationRow(const local::ModelRegistry::Entry &entry) {
    const auto &verified = *entry.card.verified;
    return ComparisonRow{QString::fromStdString(entry.card.displayName),
                         QString::fromStdString(verified.date) +
                             (entry.isInstalled ? QStringLiteral(" · installed") : QString()),
                         verified.tokensPerSecond, verified.timeToFirstToken,
                         verified.peakMemoryBytes};
}

// Badges are added in the order they appear: kind, prompt set, foreign machine, date. What follows
// depends on whether the provider is local and whether the entry has decoded notes.
BenchmarkRecordContent benchmarkRecordContent(const BenchmarkEntry &entry,
                                              const local::DeviceFacts &device,
                                              const BenchmarkModelNames &names,
                                              const std::string &locale,
                                              const std::string &timeZone) {
    const auto &record = entry.record;
    const auto &notes = entry.notes;
    const bool isLocal = core::isLocal(record.model.provider);
    BenchmarkRecordContent content;
    // The first name that exists wins: the display name, then the card's name, then the model's
    // id, which is always there.
    content.name = QString::fromStdString(
        names.displayName.value_or(names.cardName.value_or(record.model.modelID)));
    content.vendor = names.vendor ? names.vendor : names.publisher;

    // The provider is tested before the cold flag, so a cloud record never reads as cold or warm,
    // whatever that flag says.
    if (!isLocal) {
        content.badges.push_back(BenchmarkBadge{QStringLiteral("Cloud probe"),
                                                QStringLiteral("antenna.radiowaves.left.and.right"),
                                                BenchTone::neutral});
    } else if (record.isColdStart) {
        content.badges.push_back(
            BenchmarkBadge{QStringLiteral("Cold"), QStringLiteral("snowflake"), BenchTone::cyan});
    } else {
        content.badges.push_back(
            BenchmarkBadge{QStringLiteral("Warm"), QStringLiteral("flame"), BenchTone::warning});
    }
    if (notes && notes->promptSet) {
        content.badges.push_back(BenchmarkBadge{benchTitledWords(*notes->promptSet),
                                                QStringLiteral("text.bubble"), BenchTone::neutral});
    }
    // Names the machine only where it is not this one. As benchmarkIsHere refuses everything on a
    // simulator, every local record carries the badge there. Cloud records go without it.
    if (isLocal && !benchmarkIsHere(record, device)) {
        content.badges.push_back(BenchmarkBadge{
            QStringLiteral("Measured on ") + QString::fromStdString(record.deviceModel),
            QStringLiteral("arrow.left.arrow.right"), BenchTone::cyan});
    }
    content.badges.push_back(BenchmarkBadge{benchDateText(record.createdAt, locale, timeZone),
                                            QStringLiteral("calendar"), BenchTone::neutral});

    content.figures.push_back(BenchTile{QStringLiteral("First token"),
                                        LabFormat::secondsValue(record.timeToFirstToken),
                                        QStringLiteral("s"), QStringLiteral("bolt")});
    // A cloud record shows its token counts where a local one shows decode speed and peak memory,
    // so both kinds have three tiles.
    if (isLocal) {
        content.figures.push_back(
            BenchTile{QStringLiteral("Decode"), LabFormat::speed(record.tokensPerSecond),
                      QStringLiteral("tok/s"), QStringLiteral("speedometer")});
        content.figures.push_back(BenchTile{QStringLiteral("Peak memory"),
                                            benchMemoryValue(record.peakMemoryBytes), std::nullopt,
                                            QStringLiteral("memorychip")});
    } else {
        content.figures.push_back(BenchTile{QStringLiteral("Input"),
                                            LabFormat::grouped(record.promptTokens),
                                            QStringLiteral("tok"), QStringLiteral("arrow.up")});
        content.figures.push_back(BenchTile{QStringLiteral("Output"),
                                            LabFormat::grouped(record.outputTokens),
                                            QStringLiteral("tok"), QStringLiteral("arrow.down")});
    }
    // Needs both a local model and decoded notes. The row is then made even if all three of its
    // figures are missing.
    if (isLocal && notes) {
        content.noteFigures = std::vector<BenchTile>{
            BenchTile{QStringLiteral("Prefill"), LabFormat::speed(notes->prefillTokensPerSecond),
                      QStringLiteral("tok/s"), QStringLiteral("text.insert")},
            BenchTile{QStringLiteral("Load"), LabFormat::secondsValue(notes->loadTime),
                      QStringLiteral("s"), QStringLiteral("arrow.down.to.line")},
            BenchTile{QStringLiteral("Total"), LabFormat::secondsValue(notes->totalTime),
                      QStringLiteral("s"), QStringLiteral("clock")},
        };
    }
    content.facts = benchmarkFactsLine(record, notes, locale);
    // Without decoded notes the raw text of the record is the summary, which is how the sentence
    // of a cloud probe gets onto its card. Both sides are existing strings, so the reference binds
    // to one of them.
    const std::string &summary = notes ? notes->summary : record.notes;
    if (!summary.empty()) {
        content.summary = QString::fromStdString(summary);
    }
    return content;
}

// Gathers the items from the record's columns and, where there are notes, fills in details from
// them; a missing item is simply not added.
QString benchmarkFactsLine(const persistence::BenchmarkRecord &record,
                           const std::optional<BenchmarkNotes> &notes, const std::string &locale) {
    QStringList items;
    items.push_back(QString::fromStdString(record.deviceModel));
    items.push_back(benchSystemWord(notes ? notes->platform : std::nullopt) + QLatin1Char(' ') +
                    QString::fromStdString(record.osVersion));
    if (record.modelRevision) {
        items.push_back(
            QStringLiteral("rev ") +
            QString::fromStdString(std::string(core::text::prefix(*record.modelRevision, 7))));
    }
    if (notes && notes->quantization) {
        items.push_back(QString::fromStdString(*notes->quantization));
    }
    if (notes) {
        // The context the run really used comes before the model's full window: with 4096 used of
        // 32768 the line says 4096. The window serves only when no used length was noted.
        if (const auto context = notes->effectiveContextLength ? notes->effectiveContextLength
                                                               : notes->contextLength) {
            items.push_back(QStringLiteral("context ") + formattedTokens(*context, locale));
        }
        if (notes->tokensGenerated) {
            items.push_back(formattedTokens(*notes->tokensGenerated, locale) +
                            QStringLiteral(" out"));
        }
    }
    QString thermal = QString::fromStdString(record.thermalState);
    // The pair from the notes replaces the single state of the record only when both ends are
    // known, giving for instance "thermal nominal → fair"; with just one end the record's own
    // state stays.
    if (notes && notes->thermalBefore && notes->thermalAfter) {
        thermal = QString::fromStdString(*notes->thermalBefore) + QStringLiteral(" → ") +
                  QString::fromStdString(*notes->thermalAfter);
    }
    items.push_back(QStringLiteral("thermal ") + thermal);
    // Drops items that are wholly empty, such as a missing device model, so the joined line has no
    // separator without words beside it.
    items.removeAll(QString());
    return items.join(QStringLiteral(" · "));
}

// Adds a sentence for each time that can be formatted, so with neither the text is just "Cloud
// latency probe." It does not start with a brace, so BenchmarkNotes::decode takes it for plain
// text and the card shows it as the summary.
std::string benchmarkProbeSentence(std::optional<double> timeToHeaders,
                                   std::optional<double> totalTime) {
    std::string sentence = "Cloud latency probe.";
    if (const auto headers = LabFormat::seconds(timeToHeaders)) {
        sentence += " Headers " + *headers + " s.";
    }
    if (const auto total = LabFormat::seconds(totalTime)) {
        sentence += " Total " + *total + " s.";
    }
    return sentence;
}

// Needs a run with a model and otherwise returns nothing. Missing timing or usage does not stop
// the record; those figures are just left absent. The id and the time come from the caller, so the
// same arguments give the same record. The positions without a value are figures that a cloud
// probe has no measurement for.
std::optional<persistence::BenchmarkRecord> benchmarkProbeRecord(const LabRunState &run,
                                                                 const local::DeviceFacts &device,
                                                                 local::ThermalLevel thermal,
                                                                 core::Date now, std::string id) {
    if (!run.model) {
        return std::nullopt;
    }
    const std::optional<double> firstToken =
        run.timing ? run.timing->timeToFirstToken : std::nullopt;
    const std::optional<double> total = run.timing ? run.timing->totalTime : std::nullopt;
    return persistence::BenchmarkRecord(
        std::move(id), *run.model, device.modelIdentifier, device.osVersion, std::nullopt, false,
        firstToken, std::nullopt, run.usage ? run.usage->inputTokens : std::nullopt,
        run.usage ? run.usage->outputTokens : std::nullopt, std::nullopt,
        std::string(core::rawValue(thermal)), now,
        benchmarkProbeSentence(run.timeToHeaders, total));
}

} // namespace zorva::ui
