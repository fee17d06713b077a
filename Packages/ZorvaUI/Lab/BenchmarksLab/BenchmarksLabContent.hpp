#pragma once

// What the benchmarks page shows of its state, as values: which records were measured here,
// the chart's bars, the comparison rows, the record cards, the facts line and the probe's
// record. Pure functions of the records and the device facts, tested without widgets.

#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmark.hpp"
#include "ZorvaLocal/ModelRegistry/ModelRegistry.hpp"
#include "ZorvaPersistence/Records/BenchmarkRecord.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorva::local {
struct InstalledModel;
} // namespace zorva::local

namespace zorva::ui {

struct LabRunState;

// ---- the run section ----

// "Run on this computer" and its detail, "<n> fixed prompts".
[[nodiscard]] QString benchmarkRunTitle();
[[nodiscard]] QString benchmarkPromptCountDetail(std::int64_t count);
// The line under the prompt-set picker.
[[nodiscard]] QString benchmarkSetDescription(local::LocalBenchmark::PromptSet set);
// The progress bar's fraction: progress over the larger of the count and 1.
[[nodiscard]] double benchmarkProgressFraction(std::int64_t progress, std::int64_t count);
// The status under the bar.
[[nodiscard]] QString benchmarkProgressText(std::int64_t progress, std::int64_t count);

// ---- here and elsewhere ----

// Measured on this computer: an on-device model of our runtime, not on a simulator, on a
// machine whose identifier is exactly this one's.
[[nodiscard]] bool benchmarkIsHere(const persistence::BenchmarkRecord &record,
                                   const local::DeviceFacts &device);

// The records split in order: measured here, and all others.
struct BenchmarkPartition {
    std::vector<const BenchmarkEntry *> here;
    std::vector<const BenchmarkEntry *> other;
};
// The parts point into `records`, which must outlive them; absent records count as none.
[[nodiscard]] BenchmarkPartition partitionBenchmarks(const std::vector<BenchmarkEntry> &records,
                                                     const local::DeviceFacts &device);
[[nodiscard]] BenchmarkPartition
partitionBenchmarks(const std::optional<std::vector<BenchmarkEntry>> &records,
                    const local::DeviceFacts &device);
BenchmarkPartition partitionBenchmarks(std::vector<BenchmarkEntry> &&,
                                       const local::DeviceFacts &) = delete;
BenchmarkPartition partitionBenchmarks(std::optional<std::vector<BenchmarkEntry>> &&,
                                       const local::DeviceFacts &) = delete;

// "<n> record" or "<n> records", and the toast of a clearing, "<n> records deleted".
[[nodiscard]] QString benchmarkRecordCount(std::int64_t count);
[[nodiscard]] QString benchmarkClearedText(std::int64_t count);

// ---- the chart ----

struct BenchmarkBar {
    std::string id;
    QString label;
    QString kind;
    double value = 0;
    friend bool operator==(const BenchmarkBar &, const BenchmarkBar &) = default;
};

// A model's display name when the catalogue has a card for it.
using BenchmarkCardName = std::function<std::optional<std::string>(const std::string &modelID)>;

// The first ten records with a speed, newest first, each labelled with its position and its
// model's whole name (the chart elides only what its width cannot hold).
[[nodiscard]] std::vector<BenchmarkBar>
benchmarkBars(const std::vector<const BenchmarkEntry *> &here, const BenchmarkCardName &cardName);
// The hidden axis runs from 0 to 1.25 times the largest value, at least to 1.25.
[[nodiscard]] double benchmarkChartUpperBound(const std::vector<BenchmarkBar> &bars);
// "%.1f", as the annotations and the description write a value.
[[nodiscard]] QString benchmarkBarValue(double value);
// What a screen reader says of the chart.
[[nodiscard]] QString benchmarkChartName();
[[nodiscard]] QString benchmarkChartDescription(const std::vector<BenchmarkBar> &bars);

// ---- comparison rows ----

// Three figures of one model side by side.
struct ComparisonRow {
    QString name;
    QString detail;
    std::optional<double> speed;
    std::optional<double> firstToken;
    std::optional<std::int64_t> peak;
    friend bool operator==(const ComparisonRow &, const ComparisonRow &) = default;
};
[[nodiscard]] std::vector<LabRunContent::Tile> comparisonTiles(const ComparisonRow &row);

// The newest warm record here of a model.
[[nodiscard]] const BenchmarkEntry *latestWarmRun(const std::vector<const BenchmarkEntry *> &here,
                                                  const std::string &modelID);
// One row per installed model, with its latest warm run here or "Not measured here". Dates in
// `locale` and `timeZone` (empty for the user's).
[[nodiscard]] std::vector<ComparisonRow>
hereComparisonRows(const std::vector<local::InstalledModel> &installed,
                   const std::vector<const BenchmarkEntry *> &here, const std::string &locale = {},
                   const std::string &timeZone = {});
// The badge of this computer: its identifier, or "Simulator".
[[nodiscard]] QString benchmarkDeviceBadge(const local::DeviceFacts &device);

// The catalogue entries with verification figures, installed first.
[[nodiscard]] std::vector<local::ModelRegistry::Entry>
verificationEntries(const local::ModelRegistry &registry);
// What of them shows: the first six, or all.
inline constexpr std::size_t shortCatalogueRows = 6;
[[nodiscard]] std::size_t shownCatalogueRows(std::size_t total, bool showAll);
[[nodiscard]] ComparisonRow verificationRow(const local::ModelRegistry::Entry &entry);

// ---- record cards ----

struct BenchmarkBadge {
    QString text;
    QString symbol;
    design::ZorvaBadge::Tone tone = design::ZorvaBadge::Tone::neutral;
    friend bool operator==(const BenchmarkBadge &, const BenchmarkBadge &) = default;
};

// What the library and the catalogue say of a record's model.
struct BenchmarkModelNames {
    std::optional<std::string> displayName{};
    std::optional<std::string> vendor{};
    std::optional<std::string> cardName{};
    std::optional<std::string> publisher{};
};

struct BenchmarkRecordContent {
    using Tile = LabRunContent::Tile;
    QString name;
    // The logo's vendor: the library's, else the card's publisher.
    std::optional<std::string> vendor;
    std::vector<BenchmarkBadge> badges;
    std::vector<Tile> figures;
    // The notes' figures, for an on-device record whose notes decode.
    std::optional<std::vector<Tile>> noteFigures;
    QString facts;
    // The notes' summary, else the raw notes; absent when empty.
    std::optional<QString> summary;
    friend bool operator==(const BenchmarkRecordContent &,
                           const BenchmarkRecordContent &) = default;
};

[[nodiscard]] BenchmarkRecordContent benchmarkRecordContent(const BenchmarkEntry &entry,
                                                            const local::DeviceFacts &device,
                                                            const BenchmarkModelNames &names,
                                                            const std::string &locale = {},
                                                            const std::string &timeZone = {});

// The circumstances in one line, items joined with " · ". Numbers grouped in `locale`.
[[nodiscard]] QString benchmarkFactsLine(const persistence::BenchmarkRecord &record,
                                         const std::optional<BenchmarkNotes> &notes,
                                         const std::string &locale = {});

// ---- the cloud probe ----

// "Cloud latency probe." and the header and total times when known.
[[nodiscard]] std::string benchmarkProbeSentence(std::optional<double> timeToHeaders,
                                                 std::optional<double> totalTime);
// The record of a finished probe; absent without the run's model.
[[nodiscard]] std::optional<persistence::BenchmarkRecord>
benchmarkProbeRecord(const LabRunState &run, const local::DeviceFacts &device,
                     local::ThermalLevel thermal, core::Date now, std::string id);

} // namespace zorva::ui
