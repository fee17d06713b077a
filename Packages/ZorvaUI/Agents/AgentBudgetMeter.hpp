#pragma once

#include "ZorvaUI/Agents/AgentMeterTile.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <array>
#include <string>

class QGridLayout;
class QTimer;

namespace zorva::agents {
struct AgentBudgets;
} // namespace zorva::agents

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AgentRunSession;
struct AgentRunSessionState;

// How much of each limit of the agent's profile a run has used: steps, tool calls, tokens and
// cost as tiles, and the time as a row that ticks each second while the run goes on.
class AgentBudgetMeter final : public QWidget {
    Q_OBJECT

public:
    explicit AgentBudgetMeter(AgentRunSession &session, QWidget *parent = nullptr);
    ~AgentBudgetMeter() override;

    // The four tiles of a run's state in order; token counts in a locale (empty: the user's).
    [[nodiscard]] static std::array<AgentMeterTile::Content, 4>
    tiles(const AgentRunSessionState &state, const agents::AgentBudgets &budgets,
          const std::string &locale = {});
    // "4:05 of 10:00"
    [[nodiscard]] static QString timeText(double elapsed, const agents::AgentBudgets &budgets);

    [[nodiscard]] const std::array<AgentMeterTile *, 4> &tileViews() const noexcept {
        return m_tiles;
    }
    [[nodiscard]] QWidget *timeRow() const noexcept { return m_time; }
    [[nodiscard]] bool ticks() const;
    [[nodiscard]] int columns() const noexcept { return m_columns; }

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    void tick();
    void arrange();
    void followClock();

    QPointer<AgentRunSession> m_session;
    std::array<AgentMeterTile *, 4> m_tiles{};
    QGridLayout *m_grid = nullptr;
    int m_columns = 0;
    QWidget *m_time = nullptr;
    design::ZorvaText *m_elapsed = nullptr;
    QTimer *m_clock;
};

} // namespace zorva::ui
