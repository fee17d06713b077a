#pragma once

#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaUI/Agents/AgentTimeline.hpp"

#include <QString>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

class AppModel;

// The card of one tool call, the same in a live run and in its audit: what was called, where
// the call stands, its badges, a warning when the result looks like instructions, the
// arguments and the output behind a toggle. Only its toggle is its own.
class AgentToolCard final : public QWidget {
    Q_OBJECT

public:
    static constexpr std::size_t shownCharacters = 8000;

    struct Badge {
        QString text;
        QString symbol;
        design::ZorvaBadge::Tone tone = design::ZorvaBadge::Tone::neutral;
        friend bool operator==(const Badge &, const Badge &) = default;
    };
    struct Mark {
        enum class Kind { badge, spinner, symbol };
        Kind kind = Kind::badge;
        QString text; // the badge's text or the spoken label
        QString symbol;
        friend bool operator==(const Mark &, const Mark &) = default;
    };

    AgentToolCard(AppModel &app, AgentToolActivity tool, QWidget *parent = nullptr);

    [[nodiscard]] static bool failed(const AgentToolActivity &tool);
    [[nodiscard]] static bool denied(const AgentToolActivity &tool);
    [[nodiscard]] static Mark stateMark(const AgentToolActivity &tool);
    [[nodiscard]] static std::vector<Badge> badges(const AgentToolActivity &tool);
    // "It tries to override the instructions; asks for secrets or keys. The agent was told …"
    [[nodiscard]] static QString flaggedMessage(const std::vector<agents::InjectionFinding> &found);

    void setTool(AgentToolActivity tool);
    [[nodiscard]] const AgentToolActivity &tool() const noexcept { return m_tool; }
    [[nodiscard]] bool showsOutput() const noexcept { return m_showOutput; }
    void setShowOutput(bool shown);
    // Characters of the output and the shown part, counted once per output value.
    [[nodiscard]] std::size_t outputCharacters() const noexcept { return m_count; }

private:
    void rebuild();
    void measureOutput();
    QWidget *header();
    QWidget *flaggedBanner();
    QWidget *outputSection(const std::string &output);

    AppModel &m_app;
    AgentToolActivity m_tool;
    bool m_showOutput = false;
    // Kept with the output value they were computed from.
    std::optional<std::string> m_measured;
    std::size_t m_count = 0;
    std::string m_shown;
    QVBoxLayout *m_frame;
    design::ZorvaText *m_arguments = nullptr;
};

} // namespace zorva::ui
