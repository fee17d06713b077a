#pragma once

#include "ZorvaLocal/LocalBenchmark/LocalBenchmarkResult.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <QString>

namespace zorva::ui {

class BenchmarkResultCard;

// The benchmarks page: on-device speed, cold and warm, and cloud latency.
class BenchmarksLabView final : public LabPage {
public:
    explicit BenchmarksLabView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Benchmarks"), parent) {}

    // The card of the last run's result, and one prompt's line in it.
    [[nodiscard]] static BenchmarkResultCard *resultCard(const local::LocalBenchmarkResult &result,
                                                         QWidget *parent = nullptr);
    [[nodiscard]] static QString sampleLine(const local::LocalBenchmarkResult::Sample &sample);
};

} // namespace zorva::ui
