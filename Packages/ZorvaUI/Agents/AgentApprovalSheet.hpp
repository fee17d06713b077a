#pragma once

#include "ZorvaAgents/Approvals/ApprovalDecision.hpp"
#include "ZorvaAgents/Approvals/ApprovalRequest.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"

#include <QWidget>

#include <functional>

class QLabel;
class QPlainTextEdit;
class QAbstractButton;

namespace zorva::design {
class SymbolImage;
}

namespace zorva::ui {

// The sheet of one pending approval: what the tool will do, its arguments on request, and the
// choices. Every text of the request is plain text. No button is the default, so Return never
// approves; Escape is the container's, whose presenter denies.
class AgentApprovalSheet final : public QWidget {
    Q_OBJECT

public:
    using Resolve = std::function<void(const agents::ApprovalDecision &)>;

    // The risk's badge.
    struct RiskBadge {
        QString text;
        QString symbol;
        design::ZorvaBadge::Tone tone;
        friend bool operator==(const RiskBadge &, const RiskBadge &) = default;
    };
    [[nodiscard]] static RiskBadge riskBadge(agents::ToolRisk risk);

    AgentApprovalSheet(agents::ApprovalRequest request, Resolve resolve,
                       std::function<void()> stopRun, QWidget *parent = nullptr);

    [[nodiscard]] const agents::ApprovalRequest &request() const noexcept { return m_request; }
    [[nodiscard]] bool showsReason() const noexcept { return m_showReason; }
    [[nodiscard]] bool showsArguments() const noexcept { return m_showArguments; }

private:
    QWidget *header();
    QWidget *summaryCard();
    QWidget *argumentsSection();
    QWidget *choices();
    void toggleArguments();
    void toggleReason();
    void fitReason();

    const agents::ApprovalRequest m_request;
    Resolve m_resolve;
    std::function<void()> m_stopRun;
    bool m_showReason = false;
    bool m_showArguments = false;
    QWidget *m_argumentsToggle = nullptr;
    design::SymbolImage *m_chevron = nullptr;
    QLabel *m_arguments = nullptr;
    QPlainTextEdit *m_reason = nullptr;
    QAbstractButton *m_addReason = nullptr;
};

} // namespace zorva::ui
