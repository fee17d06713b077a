#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

namespace zorva::ui {

// Where the data lives, its export and its deletion.
class DataControlsView final : public LabPage {
public:
    explicit DataControlsView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Your data"), parent) {}
};

} // namespace zorva::ui
