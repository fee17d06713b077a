#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

namespace zorva::ui {

// Tokens and cost per day, provider and model.
class UsageLabView final : public LabPage {
public:
    explicit UsageLabView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Usage and cost"), parent) {}
};

} // namespace zorva::ui
