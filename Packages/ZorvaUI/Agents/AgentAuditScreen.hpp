#pragma once

#include <QWidget>

#include <string>
#include <vector>

namespace zorva::persistence {
struct AgentRunRecord;
struct AgentStepRecord;
} // namespace zorva::persistence

namespace zorva::ui {

class AgentsController;
class AgentsScreen;

// The audit trail of one stored run: for now its frame, navigation title and the Markdown
// document of its export.
class AgentAuditScreen final : public QWidget {
    Q_OBJECT

public:
    AgentAuditScreen(AgentsController &agents, std::string runID, AgentsScreen &path,
                     QWidget *parent = nullptr);

    [[nodiscard]] static QString navigationTitle() { return QStringLiteral("Audit trail"); }
    [[nodiscard]] const std::string &runID() const noexcept { return m_runID; }

    // The run and its steps, in the order given, as the Markdown document of its export; dates
    // in a locale and time zone (ICU names; empty for the user's).
    [[nodiscard]] static std::string markdown(const persistence::AgentRunRecord &run,
                                              const std::vector<persistence::AgentStepRecord> &steps,
                                              const std::string &locale = {},
                                              const std::string &timeZone = {});

private:
    std::string m_runID;
};

} // namespace zorva::ui
