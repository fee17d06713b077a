#pragma once

#include "ZorvaUI/Lab/LabRoute.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <functional>

namespace zorva::ui {

// The settings and privacy page; its rows "Your data" and "About TEVK Zorva" go to `data` and
// `about` through `push`.
class SettingsLabView final : public LabPage {
    Q_OBJECT

public:
    using Push = std::function<void(LabRoute)>;

    explicit SettingsLabView(Push push, QWidget *parent = nullptr);

private:
    Push m_push;
};

} // namespace zorva::ui
