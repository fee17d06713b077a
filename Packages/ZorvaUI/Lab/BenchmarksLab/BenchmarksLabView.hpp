#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

namespace zorva::ui {

// The benchmarks page: on-device speed, cold and warm, and cloud latency.
class BenchmarksLabView final : public LabPage {
public:
    explicit BenchmarksLabView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Benchmarks"), parent) {}
};

} // namespace zorva::ui
