#pragma once

#include "ZorvaUI/Agents/AgentTimeline.hpp"

#include <QString>
#include <QWidget>

#include <cstddef>

class QTimer;
class QVBoxLayout;

namespace zorva::ui {

class AgentMarkdown;
class AppModel;

// One row of a run's timeline, chosen by its item's case: a tool or sub-agent card, a note, a
// step divider, the model's text, a plan update, a warning or a problem. Made once per item
// and updated in place, so a card keeps its toggle while its item changes. The model's growing
// text is laid out at most once per text frame: a change within the frame of the last one
// waits for its end, and the latest text shows then.
class AgentTimelineRow final : public QWidget {
    Q_OBJECT

public:
    AgentTimelineRow(AppModel &app, AgentTimelineItem item, QWidget *parent = nullptr);

    // "Close to the time limit"
    [[nodiscard]] static QString warningTitle(const agents::BudgetWarning &warning);
    // "Plan updated: 2 of 5 finished"
    [[nodiscard]] static QString planLine(const agents::AgentPlan &plan);

    // The least time between two layouts of a growing text: the pace at which the chat and the
    // arena show a growing answer, 25 times a second, rather than every screen frame, which
    // laid out a long answer and repainted the followed page 60 times a second.
    static constexpr int textFrameMilliseconds = 40;

    void setItem(AgentTimelineItem item);
    // Gives up the view of its text, to show the same text elsewhere without building it
    // again, and shows nothing after; null when it shows no text. The caller takes it over.
    [[nodiscard]] AgentMarkdown *takeText();
    [[nodiscard]] const AgentTimelineItem &item() const noexcept { return m_item; }
    [[nodiscard]] QWidget *content() const noexcept { return m_content; }

    // Once placed, hinted at its own width, so that the columns above ask its height where it is
    // measured already rather than at the width of their narrowest hints.
    [[nodiscard]] QSize sizeHint() const override;

private:
    QWidget *make();
    // Shows the item's text now, or at the end of the frame of the last one shown.
    void showText();

    AppModel &m_app;
    AgentTimelineItem m_item;
    QVBoxLayout *m_frame;
    QWidget *m_content = nullptr;
    // Runs while a text shown is in its frame.
    QTimer *m_textFrame;
    bool m_textPending = false;
};

} // namespace zorva::ui
