#pragma once

#include "ZorvaUI/Arena/ArenaLaneContent.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QScrollArea;

namespace zorva::design {
class FlowLayout;
} // namespace zorva::design

namespace zorva::ui {

class ArenaLaneBody;
class ArenaLaneHeader;
class ArenaLaneMetrics;

// What a lane's card hands back to the comparison page.
struct ArenaLaneHooks {
    std::function<void(const std::string &entryID, ArenaLaneAction action)> act;
    std::function<void(const std::string &entryID)> retry;
    std::function<void()> openModels;
};

// What a card shows of its lane beyond the lane itself.
struct ArenaLaneShown {
    std::string label;
    std::optional<std::string> vendor;
    bool hidden = false;
    bool isFirstToFinish = false;
    // What a running lane's elapsed time counts to.
    core::Date now;
};

// The stop or retry, copy and prefer buttons of a lane, wrapping when short of width.
class ArenaLaneActions final : public QWidget {
    Q_OBJECT

public:
    ArenaLaneActions(ArenaLaneHooks hooks, QWidget *parent = nullptr);

    void set(const ArenaLane &lane, const std::string &label, bool blindHidden);

private:
    ArenaLaneHooks m_hooks;
    design::FlowLayout *m_flow;
    std::string m_entryID;
    std::vector<ArenaLaneActionsContent::Button> m_shown;
};

// One contender in cards mode or in the compare list.
class ArenaLaneCard final : public QWidget {
    Q_OBJECT

public:
    enum class Form { card, compare };
    // Whether set() renders the answer or keeps the one shown, for a later call.
    enum class Answer { render, keep };

    ArenaLaneCard(Form form, double fontSize, bool accessibilitySize, ArenaLaneHooks hooks,
                  QWidget *parent = nullptr);

    // In the compare list, `expanded` opens a long answer in full.
    void set(const ArenaLane &lane, const ArenaLaneShown &shown, bool expanded,
             Answer answer = Answer::render);
    // A set() kept an older answer than the lane's.
    [[nodiscard]] bool isAnswerStale() const noexcept { return m_stale; }
    // The elapsed tile of an active lane, alone.
    void tick(const ArenaLane &lane, bool hidden, core::Date now);
    [[nodiscard]] bool ticks() const;

    [[nodiscard]] ArenaLaneBody *body() const noexcept { return m_body; }
    [[nodiscard]] ArenaLaneMetrics *metrics() const noexcept { return m_metrics; }
    // The compare list's "Show the full answer" / "Show less", when the answer is long.
    [[nodiscard]] QAbstractButton *foldToggle() const noexcept { return m_fold; }
    [[nodiscard]] bool isCollapsed() const noexcept { return m_collapsed; }
    void setOnFold(std::function<void()> onFold) { m_onFold = std::move(onFold); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Form m_form;
    ArenaLaneHeader *m_header;
    ArenaLaneMetrics *m_metrics = nullptr;
    ArenaLaneBody *m_body;
    ArenaLaneActions *m_actions;
    QWidget *m_bodyFrame = nullptr;
    QAbstractButton *m_fold = nullptr;
    std::function<void()> m_onFold;
    bool m_winner = false;
    bool m_collapsed = false;
    bool m_stale = false;
};

} // namespace zorva::ui
