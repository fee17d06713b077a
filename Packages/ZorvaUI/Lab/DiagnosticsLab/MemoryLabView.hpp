#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

namespace zorva::ui {

// The saved memories chats may add to their instructions.
class MemoryLabView final : public LabPage {
public:
    explicit MemoryLabView(QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Memory"), parent) {}
};

} // namespace zorva::ui
