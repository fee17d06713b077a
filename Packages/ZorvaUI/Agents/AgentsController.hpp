#pragma once

#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/AgentModel/AgentProfile.hpp"
#include "ZorvaAgents/Delegation/AgentCompatibility.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/AgentRunRecord.hpp"
#include "ZorvaUI/Agents/AgentWebOptions.hpp"

#include <QFlags>
#include <QFuture>
#include <QObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::agents {
struct AgentRun;
struct AgentRunner;
} // namespace zorva::agents

namespace zorva::persistence {
class ZorvaStore;
}

namespace zorva::ui {

class ExportedFile;

class AppModel;
class AgentApprovalBroker;
class AgentFileAccess;
class AgentRunSession;
class RunnerScope;
struct AgentRunProbe;
template <class T>
class Completion;

// An interrupted run that can continue from its checkpoint; its identity is the run's id.
struct AgentResumableRun {
    persistence::AgentRunRecord run;
    agents::AgentCheckpoint checkpoint;
    // The loaded profile of the run's profile id; absent when the agent was deleted.
    std::optional<agents::AgentProfile> profile;

    [[nodiscard]] const std::string &id() const noexcept { return run.id; }
    friend bool operator==(const AgentResumableRun &, const AgentResumableRun &) = default;
};

// What the agents screens render of their controller.
struct AgentsState {
    // In the store's order: by name case-insensitively, then by id.
    std::vector<agents::AgentProfile> profiles;
    // False until the first load has ended, well or not.
    bool isLoaded = false;
    // The message of the last failed load; cleared by one that succeeds.
    std::optional<std::string> loadError;
    // The six most recent runs, newest first.
    std::vector<persistence::AgentRunRecord> recentRuns;
    // Interrupted runs that can continue, newest start first.
    std::vector<AgentResumableRun> resumable;
    // Moves on only when `resumable` changes: each load assigns it again, and says so, even when
    // it is the same.
    std::uint64_t resumableRevision = 0;
    // The run in progress, or the last one until it is cleared.
    std::shared_ptr<AgentRunSession> session;
    // True while a start or resume records its run.
    bool isStarting = false;
    // Whether the last keyring read found a web-search key.
    bool hasSearchKey = false;

    friend bool operator==(const AgentsState &, const AgentsState &) = default;
};

// The one controller of the Agents tab per application model, living as long as the model: its
// profiles (each a table row joined with its extras row), the starter agents stored once, the
// files shared with runs, the runs (one at a time: the only place that refuses a second), their
// recovery after a quit and their approvals. GUI thread; store and keyring work runs on the
// application's runner, the writes on its serial lane, and every operation applies its steps
// here in order.
class AgentsController final : public QObject {
    Q_OBJECT

public:
    enum class Change {
        profiles = 0x1,
        isLoaded = 0x2,
        loadError = 0x4,
        recentRuns = 0x8,
        resumable = 0x10,
        session = 0x20,
        isStarting = 0x40,
        hasSearchKey = 0x80,
    };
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
    [[nodiscard]] AppModel &app() const noexcept { return m_app; }
    [[nodiscard]] AgentFileAccess &files() const noexcept { return *m_files; }
    [[nodiscard]] AgentApprovalBroker &approvals() const noexcept { return *m_approvals; }
    // The session while its run has not ended.
    [[nodiscard]] AgentRunSession *activeSession() const;
    // The first loaded profile with the id.
    [[nodiscard]] std::optional<agents::AgentProfile> profile(std::string_view id) const;
    // The stored creation time of each loaded profile.
    [[nodiscard]] const std::map<std::string, core::Date> &createdAt() const noexcept {
        return m_createdAt;
    }

    // Recovery of runs an earlier quit left unfinished (once, when no run is in progress), the
    // profiles, then the starters and the web researcher where they were never stored, then the
    // runs and the web-search key. A load while one runs joins it. Never fails: a failure ends
    // it with `loadError` set.
    QFuture<void> load();
    // The recent runs and the resumable ones. Fails with the store's error.
    QFuture<void> reloadRuns();

    // Checks, records and launches a run; true when it was launched. A refusal shows its toast.
    // The operations take their arguments by value: the state they may come from changes.
    QFuture<bool> start(agents::AgentProfile profile, std::string goal);
    // Continues an interrupted run from its checkpoint; true when it was launched, or for an
    // agent that reads shared files, held (`awaitingFiles`) until continueResumed(): the files
    // went with the app that closed. Stopping the held session returns the run to `resumable`.
    QFuture<bool> resume(AgentResumableRun run);
    // Launches the held resumed run; nothing without one. A model no longer available is
    // refused with its toast, and the run stays held.
    void continueResumed();
    // Gives up an interrupted run: its checkpoint goes, the run stays.
    QFuture<void> discard(AgentResumableRun run);
    // Deletes a stored run, its steps and its checkpoint. Fails for the run in progress.
    QFuture<void> deleteRun(std::string id);
    // Forgets the session of a run that has ended.
    void clearFinishedSession();
    // Writes a text to share as one file named after `name`, on the runner; fails with the file
    // system's error.
    QFuture<ExportedFile> exportText(std::string text, std::string name, std::string ext);
    // Gives the shared files to the profile's run screen, unless a run is in progress.
    void prepareFiles(const std::string &profileID);
    // Stores a trimmed key under "search.tavily", or removes it for none or blanks; fails with
    // the keyring's error.
    QFuture<void> setSearchKey(const std::optional<std::string> &key);

    // What the library knows of the profile's model.
    [[nodiscard]] agents::AgentModelFacts modelFacts(const agents::AgentProfile &profile) const;
    // Where web search goes and the network the web tools reach; the defaults unless a test
    // gives its own before the first run.
    void setWebOptions(AgentWebOptions options) { m_webOptions = std::move(options); }

    // The keyring account of the web-search key.
    static constexpr std::string_view searchKeyAccount = "search.tavily";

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
    friend struct AgentRunProbe;

    explicit AgentsController(AppModel &app);

    QFuture<void> loadSteps();
    void loadStep(std::size_t index, const Completion<void> &done);
    QFuture<void> recoverIfDue();
    QFuture<void> readSearchKey();
    // The profile fitted to what the library says of its model.
    [[nodiscard]] agents::AgentProfile effective(const agents::AgentProfile &profile) const;
    [[nodiscard]] agents::AgentRunner runner(const agents::AgentProfile &profile) const;
    void launch(const std::shared_ptr<AgentRunSession> &session, agents::AgentRun run);
    void finished(AgentRunSession &session);
    // The checks every start and resume shares: a run in progress, the model's availability.
    [[nodiscard]] bool refusedToRun(const agents::AgentProfile &profile);
    // Makes the session of a run on the profile fitted to its model.
    [[nodiscard]] std::shared_ptr<AgentRunSession>
    makeSession(const agents::AgentProfile &profile, const std::string &goal,
                const std::string &recordID,
                const std::optional<agents::AgentCheckpoint> &resumeFrom) const;
    // Starts the session's run, `resumeFrom` continuing one, and launches it.
    void startRun(const std::shared_ptr<AgentRunSession> &session,
                  const std::optional<agents::AgentCheckpoint> &resumeFrom);
    // Gives the held run back to the interrupted ones.
    void cancelHeldResume();
    void toastError(const std::string &text);
    void setStarting(bool starting);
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

    // `forced` names the fields that notify on every assignment.
    void publish(AgentsState next, Changes forced = {});

    AppModel &m_app;
    AgentsState m_state;
    std::map<std::string, core::Date> m_createdAt;
    // The load in progress, which later loads join.
    std::optional<QFuture<void>> m_inFlight;
    std::unique_ptr<AgentFileAccess> m_files;
    std::unique_ptr<AgentApprovalBroker> m_approvals;
    // Whether recovery ran; a load while a run is in progress leaves it to the next.
    bool m_didRecover = false;
    // The profile whose runs the shared files belong to.
    std::optional<std::string> m_filesOwner;
    // The checkpoint of the resumed session held until its files are shared again.
    std::optional<agents::AgentCheckpoint> m_heldResume;
    AgentWebOptions m_webOptions;
    // Last, so that its jobs end before what they use.
    std::unique_ptr<RunnerScope> m_jobs;
};

} // namespace zorva::ui

Q_DECLARE_OPERATORS_FOR_FLAGS(zorva::ui::AgentsController::Changes)
