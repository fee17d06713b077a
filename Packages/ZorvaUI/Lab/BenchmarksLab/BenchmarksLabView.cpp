#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabView.hpp"

#include "ZorvaUI/Lab/BenchmarksLab/BenchmarkResultCard.hpp"

namespace zorva::ui {

BenchmarkResultCard *BenchmarksLabView::resultCard(const local::LocalBenchmarkResult &result,
                                                   QWidget *parent) {
    return new BenchmarkResultCard(result, parent);
}

QString BenchmarksLabView::sampleLine(const local::LocalBenchmarkResult::Sample &sample) {
    return benchmarkSampleLine(sample);
}

} // namespace zorva::ui
