#pragma once

#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaPersistence/Records/AgentEnums.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"

#include <QString>
#include <QWidget>

#include <string>

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// The summary of one stored run: its status badge, optionally the agent's name, the goal (two
// lines at most) and the start time, tool calls and tokens. Read as one element; the callers
// wrap it in their own button.
class AgentRunRow final : public QWidget {
    Q_OBJECT

public:
    // A stored status as a badge; the audit page shows the same one.
    struct StatusBadge {
        QString text;
        QString symbol;
        design::ZorvaBadge::Tone tone;
        friend bool operator==(const StatusBadge &, const StatusBadge &) = default;
    };
    [[nodiscard]] static StatusBadge statusBadge(persistence::AgentRunStatus status);

    // "Dec 14, 2026, 5:04 PM · 3 tool calls · 1,234 tokens": the start in a locale and time
    // zone (ICU names; empty for the user's), the tokens only when the usage counts any.
    [[nodiscard]] static QString detail(const persistence::AgentRunRecord &run,
                                        const std::string &locale = {},
                                        const std::string &timeZone = {});

    // What the row reads as: the badge, the agent's name when shown, the goal and the detail.
    [[nodiscard]] static QString spokenName(const persistence::AgentRunRecord &run,
                                            bool showsProfile);

    AgentRunRow(const persistence::AgentRunRecord &run, bool showsProfile,
                QWidget *parent = nullptr);

    // Shows another run in the same widgets (a list's delegate paints its rows with one row).
    void setRun(const persistence::AgentRunRecord &run, bool showsProfile);

private:
    design::ZorvaBadge *m_badge;
    design::ZorvaText *m_name;
    design::ZorvaText *m_goal;
    design::ZorvaText *m_detail;
};

} // namespace zorva::ui
