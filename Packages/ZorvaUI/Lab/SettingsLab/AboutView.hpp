#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

namespace zorva::ui {

// The application's version, privacy summary and acknowledgements.
class AboutView final : public LabPage {
public:
    explicit AboutView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("About"), parent) {}
};

} // namespace zorva::ui
