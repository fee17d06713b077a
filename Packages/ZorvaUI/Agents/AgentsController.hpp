#pragma once

#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"

#include <QFlags>
#include <QFuture>
#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {
class ZorvaStore;
}

namespace zorva::ui {

class AppModel;
class AgentFileAccess;
class RunnerScope;

// What the agents screens render of their controller.
struct AgentsState {
    // In the store's order: by name case-insensitively, then by id.
    std::vector<agents::AgentProfile> profiles;
    // False until the first load has ended, well or not.
    bool isLoaded = false;
    // The message of the last failed load; cleared by one that succeeds.
    std::optional<std::string> loadError;

    friend bool operator==(const AgentsState &, const AgentsState &) = default;
};

// The one controller of the Agents tab per application model, living as long as the model: its
// profiles (each a table row joined with its extras row), the starter agents stored once, and
// the files shared with runs. GUI thread; store work runs on the application's runner, the
// writes on its serial lane, and every operation applies its steps here in order.
class AgentsController final : public QObject {
    Q_OBJECT

public:
    enum class Change { profiles = 0x1, isLoaded = 0x2, loadError = 0x4 };
    Q_DECLARE_FLAGS(Changes, Change)

    // The row saying the three starters were stored (or the user already had agents).
    static constexpr std::string_view startersSeededKey = "agents.starters.seeded";
    // The row saying the web researcher was stored (or an agent had its name).
    static constexpr std::string_view researcherSeededKey = "agents.starters.researcher.seeded";

    // The controller of `app`, made on first use and held by the model.
    [[nodiscard]] static AgentsController &shared(AppModel &app);

    ~AgentsController() override;
    AgentsController(const AgentsController &) = delete;
    AgentsController &operator=(const AgentsController &) = delete;

    [[nodiscard]] const AgentsState &state() const noexcept { return m_state; }
    [[nodiscard]] AgentFileAccess &files() const noexcept { return *m_files; }
    // The stored creation time of each loaded profile.
    [[nodiscard]] const std::map<std::string, core::Date> &createdAt() const noexcept {
        return m_createdAt;
    }

    // The profiles, then the starters and the web researcher where they were never stored. A
    // load while one runs joins it. Never fails: a failure ends it with `loadError` set.
    QFuture<void> load();

    // Stores the profile (its name trimmed, its hosts kept only with "web_fetch"), keeping the
    // creation time of a loaded one, then reloads the profiles. Fails with the store's error.
    QFuture<void> save(const agents::AgentProfile &profile);
    // Removes the profile's row and extras, then reloads the profiles.
    QFuture<void> deleteProfile(const agents::AgentProfile &profile);
    // Stores a copy under a new id named with " copy" after the name; gives the copy as built.
    QFuture<agents::AgentProfile> duplicate(const agents::AgentProfile &profile);

    // An unsaved profile for the editor, on the preferred model; absent without one.
    [[nodiscard]] std::optional<agents::AgentProfile> newProfileDraft() const;
    // The first recent, favourite or selectable model that has tools and can be used now;
    // otherwise the library's default model, which may have neither.
    [[nodiscard]] std::optional<core::ModelRef> preferredModel() const;

Q_SIGNALS:
    void changed(zorva::ui::AgentsController::Changes changes);

private:
    explicit AgentsController(AppModel &app);

    QFuture<void> loadSteps();
    QFuture<void> reloadProfiles();
    QFuture<void> seedStartersIfNeeded();
    QFuture<void> seedResearcherIfNeeded();
    // Stores each profile as given (no trimming, no host filter), then sets `flag` true.
    QFuture<void> storeSeeded(std::vector<agents::AgentProfile> seeded, std::string_view flag);
    QFuture<void> setFlag(std::string_view flag);
    // Runs `write` on the serial lane; the future fails with what it throws.
    QFuture<void> writeSerially(std::function<void(persistence::ZorvaStore &)> write);
    // Runs `write` on the serial lane, then reloads the profiles.
    QFuture<void> writeThenReload(std::function<void(persistence::ZorvaStore &)> write);
    QFuture<std::optional<bool>> readFlag(std::string_view flag);

    void publish(AgentsState next);

    AppModel &m_app;
    AgentsState m_state;
    std::map<std::string, core::Date> m_createdAt;
    // The load in progress, which later loads join.
    std::optional<QFuture<void>> m_inFlight;
    std::unique_ptr<AgentFileAccess> m_files;
    // Last, so that its jobs end before what they use.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::AgentsController::Changes)
