#pragma once

#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaUI/Agents/AgentTimeline.hpp"

#include <QString>
#include <QWidget>

#include <optional>
#include <string>

class QVBoxLayout;

namespace zorva::ui {

class AppModel;

// One stored step of a run's audit trail, laid out by its kind: a caption and its text, the
// model's Markdown, the same tool card as the live run, an approval card, a step divider or an
// ending notice. Updated in place when a reload changes its step.
class AgentAuditRow final : public QWidget {
    Q_OBJECT

public:
    enum class Layout { standard, model, toolCard, approvalCard, divider, warning, success };
    struct ApprovalBadge {
        QString text;
        std::optional<QString> symbol;
        design::ZorvaBadge::Tone tone = design::ZorvaBadge::Tone::neutral;
        friend bool operator==(const ApprovalBadge &, const ApprovalBadge &) = default;
    };

    AgentAuditRow(AppModel &app, persistence::AgentStepRecord step, QWidget *parent = nullptr);

    // "Tool call", "Your answer", "Stopped"…
    [[nodiscard]] static QString label(persistence::AgentStepKind kind);
    [[nodiscard]] static Layout layout(const persistence::AgentStepRecord &step);
    // "Model · 3:04:05 PM": the time with seconds in a locale and time zone (ICU names; empty
    // for the user's).
    [[nodiscard]] static QString caption(const QString &label, core::Date createdAt,
                                         const std::string &locale = {},
                                         const std::string &timeZone = {});
    // The tool card's value of a tool-call step.
    [[nodiscard]] static AgentToolActivity activity(const persistence::AgentStepRecord &step);
    // "1,200 tokens in · 30 out"; absent without either count.
    [[nodiscard]] static std::optional<QString> usageLine(const core::TokenUsage &usage,
                                                          const std::string &locale = {});
    [[nodiscard]] static ApprovalBadge
    approvalBadge(const std::optional<persistence::ApprovalDecision> &approval);

    void setStep(persistence::AgentStepRecord step);
    [[nodiscard]] const persistence::AgentStepRecord &step() const noexcept { return m_step; }
    [[nodiscard]] QWidget *content() const noexcept { return m_content; }

private:
    QWidget *make();

    AppModel &m_app;
    persistence::AgentStepRecord m_step;
    QVBoxLayout *m_frame;
    QWidget *m_content = nullptr;
};

} // namespace zorva::ui
