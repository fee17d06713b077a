#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

#include <functional>
#include <string>
#include <utility>

namespace zorva::ui {

// The prompt studio: templates and presets. `onOpen` opens the template of an identifier.
class PromptStudioView final : public LabPage {
public:
    using Open = std::function<void(const std::string &templateID)>;

    explicit PromptStudioView(Open onOpen, QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Prompt studio"), parent)
        , m_onOpen(std::move(onOpen)) {}

    [[nodiscard]] const Open &onOpen() const noexcept { return m_onOpen; }

private:
    Open m_onOpen;
};

} // namespace zorva::ui
