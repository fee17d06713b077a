#pragma once

#include "ZorvaUI/Agents/AgentTimeline.hpp"

#include <QString>
#include <QWidget>

class QVBoxLayout;

namespace zorva::ui {

// The card of one sub-agent: its role and task, its state, the tools it called and, once it
// has ended, its report behind a toggle, which is the card's own.
class AgentDelegateCard final : public QWidget {
    Q_OBJECT

public:
    explicit AgentDelegateCard(AgentDelegateActivity activity, QWidget *parent = nullptr);

    // What assistive technology reads as the card's value.
    [[nodiscard]] static QString stateValue(const AgentDelegateActivity &activity);
    // The state mark's text: "Needs approval", "Step 3", "Done" or "Did not finish".
    [[nodiscard]] static QString stateMark(const AgentDelegateActivity &activity);
    [[nodiscard]] static bool didNotFinish(const AgentDelegateActivity &activity);

    void setActivity(AgentDelegateActivity activity);
    [[nodiscard]] const AgentDelegateActivity &activity() const noexcept { return m_activity; }
    [[nodiscard]] bool showsReport() const noexcept { return m_showReport; }
    void setShowReport(bool shown);

private:
    void rebuild();

    AgentDelegateActivity m_activity;
    bool m_showReport = false;
    QVBoxLayout *m_frame;
};

} // namespace zorva::ui
