#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

namespace zorva::ui {

// Memory, thermal state and storage of this computer, live.
class DeviceLabView final : public LabPage {
public:
    explicit DeviceLabView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Device"), parent) {}
};

} // namespace zorva::ui
