#pragma once

#include "ZorvaAgents/ToolRuntime/ToolRisk.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include <QString>

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::agents {
class ApprovalDecision;
}

namespace zorva::ui {

// One standard tool as the agents screens describe it.
struct AgentToolInfo {
    std::string name;
    std::string title;
    // What the tool reads, changes or sends, in a sentence or two.
    std::string touches;
    // The symbol shown beside it.
    std::string symbol;
    agents::ToolRisk risk = agents::ToolRisk::safe;

    friend bool operator==(const AgentToolInfo &, const AgentToolInfo &) = default;
};

// The standard tools in plain words. Built once, on first use, and read-only afterwards: safe
// from any thread.
namespace AgentToolCatalog {

// Every standard tool, in the registry's order.
[[nodiscard]] const std::vector<AgentToolInfo> &all();
[[nodiscard]] std::optional<AgentToolInfo> info(std::string_view name);
// Also names the plan and delegation tools, which the runner adds itself; else the name.
[[nodiscard]] std::string title(std::string_view name);
[[nodiscard]] std::string symbol(std::string_view name);
// The tools by risk class in the class's order, each group in catalogue order; no empty group.
[[nodiscard]] const std::vector<std::pair<agents::ToolRisk, std::vector<AgentToolInfo>>> &grouped();

} // namespace AgentToolCatalog

// Count and duration texts of the agents and knowledge screens.
namespace AgentFormat {

// An integer in the user's locale with its digit grouping: "12,000".
[[nodiscard]] QString count(std::int64_t value);
// Seconds as rounded minutes: "1 minute", "0 minutes", "2 minutes".
[[nodiscard]] std::string minutes(double seconds);
// Seconds as "2:05" or, from an hour on, "1:02:05"; negative counts as 0.
[[nodiscard]] std::string clock(double seconds);

} // namespace AgentFormat

// "Allowed once", "Allowed for this run", "Denied" or "Denied: " and the trimmed reason.
[[nodiscard]] std::string label(const agents::ApprovalDecision &decision);

// An agent's Markdown text at 16 points for a body of standard size, scaled with the body text.
class AgentMarkdown final : public MarkdownView {
    Q_OBJECT

public:
    static constexpr double standardFontSize = 16;

    explicit AgentMarkdown(std::string_view text = {}, QWidget *parent = nullptr);

    // The font size for the current body text.
    [[nodiscard]] static double scaledFontSize();
};

} // namespace zorva::ui
