#pragma once

// The runner of one comparison: one prompt, an optional system text and one set of parameters
// sent to several models at once, each answer shown as it streams and stored with its usage,
// times and cost. Also the synthesis of finished answers and the operations on a stored
// comparison (load, preferred answer, rename, export).
//
// A GUI-thread object under the controller rule: one state value and one change signal that
// says what changed (a lane by its position). Each lane's stream runs on a thread the
// application's runner lends it, never one of its fixed threads, so any number of lanes stream
// at once beside the other work; it posts its updates back, each with the lane's run token,
// applied only while the token is current. Every store write is queued from the GUI thread on the
// runner's serial lane, in order. Made with make(): a controller let go while lanes run is
// kept by the arena's share of the application until its last lane has queued its final row.

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/ModelFusion/ModelFusion.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Arena/ArenaExport.hpp"
#include "ZorvaPersistence/Records/ArenaSessionRecord.hpp"
#include "ZorvaUI/Arena/ArenaLane.hpp"

#include <QFuture>
#include <QObject>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::core {
struct GenerationOutcome;
struct MessageStart;
struct ModelInfo;
} // namespace zorva::core

namespace zorva::persistence {
class ZorvaStore;
} // namespace zorva::persistence

namespace zorva::ui {

class ArenaRuns;
class ModelLibrary;
class RunnerScope;

// What a change signal says changed; `lane` is one lane changed in place.
enum class ArenaChange {
    session,
    lanes,
    lane,
    revealed,
    isLoading,
    failure,
    fusion,
    fusionLive,
    isFusing,
    fusionError,
};

// Everything the arena's views render of one comparison.
struct ArenaState {
    std::optional<persistence::ArenaSessionRecord> session;
    // One per contender, in display order.
    std::vector<ArenaLane> lanes;
    // Blind labels have been lifted.
    bool revealed = true;
    // A stored comparison is being loaded.
    bool isLoading = false;
    // The last failure of the controller itself, not of a lane.
    std::optional<core::ZorvaError> failure;
    // The current synthesis.
    std::optional<core::ModelFusion::Result> fusion;
    // The synthesis text while it streams.
    std::string fusionLive;
    bool isFusing = false;
    std::optional<core::ZorvaError> fusionError;
};

class ArenaController final : public QObject, public std::enable_shared_from_this<ArenaController> {
    Q_OBJECT

public:
    using Clock = std::function<core::Date()>;

    // The services a controller is given. `library` and `runs` must outlive it; its jobs run on
    // the runs' runner.
    struct Services {
        std::shared_ptr<persistence::ZorvaStore> store;
        ModelLibrary *library = nullptr;
        core::InferenceOrchestrator orchestrator;
        ArenaRuns *runs = nullptr;
        // The system clock when empty.
        Clock clock;
    };

    // The lane's live text refreshes at most once per liveInterval, its partial answer is
    // written at most once per writeInterval, the synthesis refreshes once per fusionInterval.
    static constexpr std::chrono::microseconds liveInterval{40'000};
    static constexpr std::chrono::microseconds writeInterval{600'000};
    static constexpr std::chrono::microseconds fusionInterval{50'000};
    static constexpr std::string_view unknownMetadataNote =
        "No metadata is known for this model, so the parameters are sent exactly as chosen.";
    static constexpr std::string_view fusionSettingPrefix = "arena.fusion.";

    [[nodiscard]] static std::shared_ptr<ArenaController> make(Services services);
    // Stops its lanes; those still running have their rows queued as stopped with the text
    // shown so far. Never waits for the disk.
    ~ArenaController() override;
    ArenaController(const ArenaController &) = delete;
    ArenaController &operator=(const ArenaController &) = delete;

    [[nodiscard]] const ArenaState &state() const noexcept { return m_state; }
    // Any lane is active.
    [[nodiscard]] bool isRunning() const noexcept;
    // A blind session whose names are not revealed.
    [[nodiscard]] bool isBlindHidden() const noexcept;
    // The controller's clock, which stamps the lanes' starts: their elapsed time counts on it.
    [[nodiscard]] core::Date now() const { return m_clock(); }

    // The session title for a prompt: its first non-empty line without surrounding spaces and
    // tabs, cut to 57 characters and "…" when longer than 60.
    [[nodiscard]] static std::string title(std::string_view prompt);

    // Stops the run shown and starts a new one; true unless the store could not create the
    // session (then `failure` says why and the previous run stays on show).
    QFuture<bool> start(std::string prompt, std::string system,
                        core::GenerationParameters parameters, bool blind,
                        std::optional<std::string> templateID,
                        std::vector<core::ModelRef> competitors);
    void stop(const std::string &entryID);
    void stopAll();
    // Launches the lane again when it exists and is not active.
    void retry(const std::string &entryID);
    // Lifts or restores the blind labels (the session view's reveal action).
    void setRevealed(bool revealed);

    // ---- Synthesis ----
    // The complete answers in lane order, under the names the views show now.
    [[nodiscard]] std::vector<core::ModelFusion::Answer> fusionAnswers() const;
    // The characters a synthesis request may hold for a model's window: three per token left
    // once the synthesis and its instructions are reserved, from 4,000 to 48,000.
    [[nodiscard]] static std::int64_t fusionCharacterLimit(std::int64_t window);
    // Starts a synthesis by `model` and returns; refused silently while a lane or a synthesis
    // runs, with fewer than two non-blank answers or without a session.
    void fuse(const core::ModelRef &model);
    void stopFusion();
    QFuture<void> discardFusion();

    // ---- The stored comparison ----
    // For a controller that has not run a comparison. Failures land in `failure`.
    QFuture<void> load(std::string sessionID);
    // Absent clears the preference.
    QFuture<void> pickWinner(std::optional<std::string> entryID);
    QFuture<void> rename(std::string title);
    // The export text, anonymised while the names are hidden; throws the store's error, or
    // invalidRequest without a session.
    QFuture<std::string> exportSession(persistence::ExportFormat format);

Q_SIGNALS:
    // `lane` is the lane's position for ArenaChange::lane, else -1.
    void changed(zorva::ui::ArenaChange what, int lane);

private:
    explicit ArenaController(Services services);

    template <class T>
    void assign(T &field, T value, ArenaChange what);
    void laneChanged(std::size_t position);
    void setLanes(std::vector<ArenaLane> lanes);

    // Runs `write` on the serial lane; then `apply` on success, or the failure shown.
    QFuture<void> writeThen(std::function<void(persistence::ZorvaStore &)> write,
                            std::function<void()> apply);

    void launch(const std::string &entryID);
    void startLaneStream(const std::string &entryID, const core::UUID &token,
                         core::GenerationRequest request, std::optional<core::ModelInfo> info);
    void publish(const std::string &entryID, const core::UUID &token, std::string text,
                 std::optional<double> timeToFirstToken);
    void identify(const std::string &entryID, const core::UUID &token,
                  const core::MessageStart &start);
    void saveText(const std::string &entryID, const core::UUID &token, std::string text);
    void finish(const std::string &entryID, const core::UUID &token,
                const core::GenerationOutcome &outcome, const std::optional<core::ModelInfo> &info);
    void fail(const std::string &entryID, const core::UUID &token, core::ZorvaError error);
    [[nodiscard]] std::optional<std::size_t> index(const std::string &entryID,
                                                   const core::UUID &token) const;
    // Lets the application hold this controller while a lane runs, and go once none does.
    void holdWhileRunning();

    void fusionEnded(const core::GenerationOutcome &outcome, const core::ModelRef &model,
                     const std::string &modelName, const std::vector<std::string> &sources,
                     const std::string &sessionID);

    std::shared_ptr<persistence::ZorvaStore> m_store;
    ModelLibrary &m_library;
    core::InferenceOrchestrator m_orchestrator;
    ArenaRuns &m_runs;
    Clock m_clock;

    ArenaState m_state;
    // By entry id: the stop source of the lane's running stream, and its current run token.
    std::map<std::string, std::shared_ptr<std::stop_source>> m_tasks;
    std::map<std::string, core::UUID> m_tokens;
    std::shared_ptr<std::stop_source> m_fusionTask;

    // Last, so that its lane jobs end before anything they post to.
    std::unique_ptr<RunnerScope> m_scope;
};

template <class T>
void ArenaController::assign(T &field, T value, ArenaChange what) {
    if (field == value) {
        return;
    }
    field = std::move(value);
    Q_EMIT changed(what, -1);
}

} // namespace zorva::ui

Q_DECLARE_METATYPE(zorva::ui::ArenaChange)
