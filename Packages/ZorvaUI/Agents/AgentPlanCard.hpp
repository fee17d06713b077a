#pragma once

#include "ZorvaAgents/AgentModel/AgentPlan.hpp"

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace zorva::design {
class SectionTitle;
} // namespace zorva::design

namespace zorva::ui {

// The agent's current plan: "Plan" with how many steps are finished, then one row per step
// with its status mark.
class AgentPlanCard final : public QWidget {
    Q_OBJECT

public:
    struct StatusStyle {
        QString symbol;
        // What assistive technology reads as the step's value.
        QString text;
    };
    [[nodiscard]] static StatusStyle style(agents::AgentPlan::Status status);
    // "2 of 5 finished"
    [[nodiscard]] static QString progress(const agents::AgentPlan &plan);

    explicit AgentPlanCard(agents::AgentPlan plan, QWidget *parent = nullptr);
    void setPlan(agents::AgentPlan plan);
    [[nodiscard]] const agents::AgentPlan &plan() const noexcept { return m_plan; }

private:
    void rebuild();

    agents::AgentPlan m_plan;
    QVBoxLayout *m_column;
};

} // namespace zorva::ui
