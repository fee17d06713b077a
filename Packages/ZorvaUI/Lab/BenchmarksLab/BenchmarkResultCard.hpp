#pragma once

// The outcome of the last on-device benchmark run: who measured it, the cold start, the median
// of the warm prompts, what is needed to repeat the run, and one line per prompt. It reads only
// the result and has no actions.

#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"

#include <QString>

#include <optional>
#include <vector>

namespace zorva::ui {

// What the card shows, as text.
struct BenchmarkResultContent {
    using Tile = LabRunContent::Tile;
    using Fact = LabRunContent::Fact;
    struct Prompt {
        QString promptID;
        bool cold = false;
        QString line;
        // The answer's start, or the words for none.
        QString preview;
    };

    QString provenance;
    // Absent without a cold sample: `noColdSample` stands in their place.
    std::optional<std::vector<Tile>> coldTiles;
    QString warmHeader;
    std::vector<Tile> warmTiles;
    std::vector<Tile> runTiles;
    std::vector<Fact> facts;
    std::vector<Prompt> prompts;

    static const QString noColdSample;
    static const QString noText;
};

[[nodiscard]] BenchmarkResultContent
benchmarkResultContent(const local::LocalBenchmarkResult &result);
// One prompt's figures in a line: each present one, then the total time and how it stopped.
[[nodiscard]] QString benchmarkSampleLine(const local::LocalBenchmarkResult::Sample &sample);

// The card, "benchmark-result".
class BenchmarkResultCard final : public design::ZorvaCard {
    Q_OBJECT

public:
    explicit BenchmarkResultCard(const local::LocalBenchmarkResult &result,
                                 QWidget *parent = nullptr);
};

} // namespace zorva::ui
