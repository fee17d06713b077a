#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

namespace zorva::ui {

// The request log: the newest provider requests.
class DiagnosticsLabView final : public LabPage {
public:
    explicit DiagnosticsLabView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Diagnostics"), parent) {}
};

} // namespace zorva::ui
