#pragma once

#include "ZorvaUI/Shared/LabPage.hpp"

#include <string>
#include <utility>

namespace zorva::ui {

// The editor of one prompt template; titled "Template" while it has no name.
class TemplateEditorView final : public LabPage {
public:
    explicit TemplateEditorView(std::string templateID, QWidget *parent = nullptr)
        : LabPage(QStringLiteral("Template"), parent)
        , m_templateID(std::move(templateID)) {}

    [[nodiscard]] const std::string &templateID() const noexcept { return m_templateID; }

private:
    std::string m_templateID;
};

} // namespace zorva::ui
