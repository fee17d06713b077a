#pragma once

#include "ZorvaUI/Models/Support/BackedCapability.hpp"

#include <QWidget>

#include <vector>

namespace zorva::ui {

// A compact row of capability symbols, read as one element "Capabilities" with the titles as
// value. An empty list shows nothing and takes no space.
class CapabilityGlyphs final : public QWidget {
    Q_OBJECT

public:
    explicit CapabilityGlyphs(std::vector<BackedCapability> capabilities,
                              QWidget *parent = nullptr);

    [[nodiscard]] const std::vector<BackedCapability> &capabilities() const {
        return m_capabilities;
    }

private:
    std::vector<BackedCapability> m_capabilities;
};

} // namespace zorva::ui
