#include "ZorvaUI/Agents/AgentAuditScreen.hpp"

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Support/RawValue.hpp"
#include "ZorvaDesign/Components/ZorvaBackdrop.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaPersistence/Records/AgentStepRecord.hpp"
#include "ZorvaPersistence/Support/Markdown.hpp"
#include "ZorvaUI/Agents/AgentAuditRow.hpp"
#include "ZorvaUI/Agents/AgentRunRow.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <string>

namespace zorva::ui {

AgentAuditScreen::AgentAuditScreen(AgentsController &, std::string runID, AgentsScreen &,
                                   QWidget *parent)
    : QWidget(parent)
    , m_runID(std::move(runID)) {
    setObjectName(QStringLiteral("agent-audit-screen"));
    design::zorvaBackdrop(this, 0.35);
}

std::string AgentAuditScreen::markdown(const persistence::AgentRunRecord &run,
                                       const std::vector<persistence::AgentStepRecord> &steps,
                                       const std::string &locale, const std::string &timeZone) {
    std::vector<std::string> lines;
    lines.push_back("# Agent run: " + run.profileName);
    lines.emplace_back();
    lines.push_back("- Status: " + AgentRunRow::statusBadge(run.status).text.toStdString());
    lines.push_back("- Started: " + formatDate(run.startedAt, locale, timeZone));
    if (run.finishedAt) {
        lines.push_back("- Ended: " + formatDate(*run.finishedAt, locale, timeZone));
    }
    if (run.model) {
        lines.push_back("- Model: " + run.model->modelID + " (" +
                        std::string(core::displayName(run.model->provider)) + ")");
    }
    lines.push_back("- Tool calls: " + std::to_string(run.toolCallCount));
    const std::optional<std::int64_t> total = run.usage.totalTokens();
    lines.push_back("- Tokens: " +
                    (total ? formattedInteger(*total, locale).toStdString() : "not reported"));
    lines.push_back("- Cost: " +
                    (run.costUSD ? core::CostEstimate::format(*run.costUSD) : "unknown"));
    for (const char *line : {"", "## Goal", ""}) {
        lines.emplace_back(line);
    }
    lines.push_back(run.goal);
    for (const char *line : {"", "## Events", ""}) {
        lines.emplace_back(line);
    }
    for (const persistence::AgentStepRecord &step : steps) {
        std::string heading = std::to_string(step.ordinal + 1) + ". **" +
                              AgentAuditRow::label(step.kind).toStdString() + "**";
        if (step.toolName) {
            heading += " `" + *step.toolName + "`";
        }
        if (step.approval) {
            heading += " (" + std::string(core::rawValue(*step.approval)) + ")";
        }
        heading += " \u00B7 " + formatDate(step.createdAt, locale, timeZone, DateForm::time);
        lines.push_back(std::move(heading));
        if (!step.text.empty()) {
            lines.emplace_back();
            lines.push_back(step.text);
        }
        // Stored inputs and outputs come from models and the web: a fence longer than any run of
        // backticks in them keeps them inside their block.
        if (step.inputJSON) {
            lines.emplace_back();
            lines.emplace_back("Input:");
            lines.push_back(persistence::Markdown::fenced(*step.inputJSON, "json"));
        }
        if (const std::optional<core::JSONValue> output = step.output()) {
            const core::JSONValue *error = (*output)["isError"];
            const core::JSONValue *text = (*output)["text"];
            lines.emplace_back();
            lines.emplace_back(error != nullptr && error->boolValue() == true ? "Error output:"
                                                                              : "Output:");
            lines.push_back(persistence::Markdown::fenced(
                text != nullptr && text->stringValue() != nullptr ? *text->stringValue()
                                                                  : output->serialized(false),
                ""));
        }
        lines.emplace_back();
    }
    if (run.result && !run.result->empty()) {
        lines.emplace_back("## Result");
        lines.emplace_back();
        lines.push_back(*run.result);
        lines.emplace_back();
    }
    std::string document;
    for (std::size_t index = 0; index < lines.size(); ++index) {
        if (index > 0) {
            document += '\n';
        }
        document += lines[index];
    }
    return document;
}

} // namespace zorva::ui
