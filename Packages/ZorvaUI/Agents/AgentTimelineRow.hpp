#pragma once

#include "ZorvaUI/Agents/AgentTimeline.hpp"

#include <QString>
#include <QWidget>

#include <cstddef>

class QVBoxLayout;

namespace zorva::ui {

class AppModel;

// One row of a run's timeline, chosen by its item's case: a tool or sub-agent card, a note, a
// step divider, the model's text, a plan update, a warning or a problem. Made once per item
// and updated in place, so a card keeps its toggle while its item changes.
class AgentTimelineRow final : public QWidget {
    Q_OBJECT

public:
    AgentTimelineRow(AppModel &app, AgentTimelineItem item, QWidget *parent = nullptr);

    // "Close to the time limit"
    [[nodiscard]] static QString warningTitle(const agents::BudgetWarning &warning);
    // "Plan updated: 2 of 5 finished"
    [[nodiscard]] static QString planLine(const agents::AgentPlan &plan);

    void setItem(AgentTimelineItem item);
    [[nodiscard]] const AgentTimelineItem &item() const noexcept { return m_item; }
    [[nodiscard]] QWidget *content() const noexcept { return m_content; }

private:
    QWidget *make();

    AppModel &m_app;
    AgentTimelineItem m_item;
    QVBoxLayout *m_frame;
    QWidget *m_content = nullptr;
};

} // namespace zorva::ui
