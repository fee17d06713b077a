#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

namespace zorva::ui {

// Every known fact about one model, with its source.
class ModelExplorerView final : public LabPage {
public:
    explicit ModelExplorerView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Model explorer"), parent) {}
};

} // namespace zorva::ui
