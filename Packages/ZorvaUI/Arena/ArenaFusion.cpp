/*
 * Merges the complete answers of a comparison into one synthesis written by a chosen model, and
 * stores it as a setting under the session's id. fuse checks its conditions, sizes the request
 * with fusionCharacterLimit and streams it; fusionLive shows the progress and fusionEnded settles
 * the state. isFusing is set before the stream starts, which keeps a second fuse out until
 * fusionEnded clears it. The stream's job queues the usage record itself, so that does not depend
 * on the controller still being there.
 */
#include "ZorvaCore/Budget/UsageAccounting.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Records/UsageRecord.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/Arena/ArenaStream.hpp"
#include "ZorvaUI/Chat/Attempt/PromptAssembly.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <algorithm>

namespace zorva::ui {
namespace {

using persistence::ArenaEntryStatus;

// The request's characters: three per token of the window left once the synthesis (1,200) and
// the instructions (600) are reserved.
constexpr std::int64_t fusionPromptReserve = 600;
// The floor wins over the window: at 3,133 tokens or fewer the limit is still 4,000 characters.
constexpr std::int64_t fusionFewestCharacters = 4000;
// Divisible by three, so the token bound below meets it exactly. With 50,000 the integer division
// would stop the result at 49,998.
constexpr std::int64_t fusionMostCharacters = 48000;

} // namespace

std::int64_t ArenaController::fusionCharacterLimit(std::int64_t window) {
    // The window is bounded before any arithmetic: a listing may state any integer.
    constexpr std::int64_t reserved = core::ModelFusion::maxOutputTokens + fusionPromptReserve;
    // The lower bound keeps the difference from going negative and the upper one holds it to
    // 16,000 tokens, so neither the subtraction nor the multiplication by three can overflow.
    const std::int64_t tokens =
        std::clamp<std::int64_t>(window, reserved, reserved + fusionMostCharacters / 3) - reserved;
    // With 1,800 tokens reserved, a window of 8,192 leaves 6,392 and gives 19,176 characters;
    // 2,000 leaves 200, whose 600 characters are raised to 4,000; 17,800 and above give 48,000.
    return std::clamp<std::int64_t>(3 * tokens, fusionFewestCharacters, fusionMostCharacters);
}

std::vector<core::ModelFusion::Answer> ArenaController::fusionAnswers() const {
    std::vector<core::ModelFusion::Answer> answers;
    const bool hidden = isBlindHidden();
    for (const auto &lane : m_state.lanes) {
        if (lane.entry.status != ArenaEntryStatus::complete) {
            continue;
        }
        // While the names are hidden, the blind labels go into both the request and the stored
        // sources, so the synthesis does not give the contenders away.
        answers.push_back(
            {.label = hidden ? lane.entry.blindLabel() : displayName(m_library, lane.entry.model),
             .text = lane.entry.text});
    }
    return answers;
}

void ArenaController::fuse(const core::ModelRef &model) {
    // Requiring that no lane runs means the answers cannot change between this check and the
    // request. The session is dereferenced further down, so it must exist.
    if (isRunning() || m_state.isFusing || !core::ModelFusion::canFuse(fusionAnswers()) ||
        !m_state.session) {
        return;
    }
    // Shows the error and leaves an earlier synthesis on display.
    if (auto unavailable = availability(m_library, model)) {
        assign(m_state.fusionError, std::move(unavailable), ArenaChange::fusionError);
        return;
    }
    const auto answers = fusionAnswers();
    const auto description = info(m_library, model);
    const auto window = prompt::statedWindow(description, model.provider);
    auto request = core::ModelFusion::request(model, m_state.session->prompt, answers,
                                              fusionCharacterLimit(window));
    // A local model is given the same window the character limit was worked out from, so the two
    // agree.
    if (core::isLocal(model.provider)) {
        request.parameters.contextLength = window;
    }
    // Set before the launch, as the guard above reads it. The earlier fusion is left alone and
    // stays until a new result replaces it.
    assign(m_state.isFusing, true, ArenaChange::isFusing);
    assign(m_state.fusionLive, std::string(), ArenaChange::fusionLive);
    assign(m_state.fusionError, std::optional<core::ZorvaError>(), ArenaChange::fusionError);

    std::vector<std::string> sources;
    for (const auto &answer : answers) {
        sources.push_back(answer.label);
    }
    auto stop = std::make_shared<std::stop_source>();
    m_fusionTask = stop;
    // On the arena's own scope, not this controller's, and holding it weakly: a controller let
    // go mid-synthesis sees the stream run on and its usage recorded, with nothing shown.
    RunnerScope &scope = m_runs.writes();
    // Everything is captured by value or weakly, because the job may outlive the controller. The
    // display name and the session id are read now, while both are at hand.
    scope.launchStream([&scope, weak = weak_from_this(), orchestrator = m_orchestrator,
                        request = std::move(request), clock = m_clock, store = m_store, stop, model,
                        modelName = displayName(m_library, model), sources = std::move(sources),
                        sessionID = m_state.session->id,
                        pricing = description ? description->pricing
                                              : std::nullopt](std::stop_token scopeStop) mutable {
        const std::stop_callback forward(scopeStop, [stop] { stop->request_stop(); });
        const ArenaStreamSink sink{
            .show =
                [&](const std::string &text, std::optional<double>) {
                    // The weak pointer is locked inside the posted function, so the stream's
                    // thread never owns the controller, not even briefly.
                    scope.post([weak, text] {
                        if (auto controller = weak.lock()) {
                            controller->assign(controller->m_state.fusionLive, text,
                                               ArenaChange::fusionLive);
                        }
                    });
                },
            .save = {},
            .identify = {},
        };
        const auto fusionStop = stop->get_token();
        auto outcome = std::make_shared<core::GenerationOutcome>(streamArena(
            orchestrator, std::move(request), clock,
            StreamThrottle(fusionInterval, std::chrono::microseconds::max()), sink, fusionStop));
        // Called for every ending, with the stop request deciding whether an unfinished one counts
        // as cancelled.
        outcome->closeIfUnterminated(fusionStop.stop_requested()
                                         ? core::GenerationOutcome::WasCancelled::yes
                                         : core::GenerationOutcome::WasCancelled::no,
                                     clock());
        if (outcome->usage) {
            const auto cost = core::UsageAccounting::cost(outcome->usage, pricing, model.provider);
            // The record is built here, so its time is the end of the stream and not the moment
            // the write runs. It takes its own copy of sessionID, which is moved away only in the
            // post below.
            scope.write([store, record = persistence::UsageRecord(
                                    core::UUID::random().uuidString(), clock(), model,
                                    outcome->usage, cost, persistence::UsageOrigin::arena,
                                    sessionID)] { persistence::recordUsage(*store, record); });
        }
        scope.post([weak, outcome, model, modelName = std::move(modelName),
                    sources = std::move(sources), sessionID = std::move(sessionID)] {
            if (auto controller = weak.lock()) {
                controller->fusionEnded(*outcome, model, modelName, sources, sessionID);
            }
        });
    });
}

// Handles three endings: an error is shown, a non-blank text becomes the new synthesis, and a
// cancelled or blank one only clears the live text.
void ArenaController::fusionEnded(const core::GenerationOutcome &outcome,
                                  const core::ModelRef &model, const std::string &modelName,
                                  const std::vector<std::string> &sources,
                                  const std::string &sessionID) {
    assign(m_state.isFusing, false, ArenaChange::isFusing);
    m_fusionTask.reset();
    // A cancellation was asked for, so it is not reported as an error.
    if (outcome.error && outcome.error->errorCase() != core::ZorvaError::Case::cancelled) {
        assign(m_state.fusionError, outcome.error, ArenaChange::fusionError);
        assign(m_state.fusionLive, std::string(), ArenaChange::fusionLive);
        return;
    }
    const auto text = core::text::trimmed(outcome.text);
    if (!outcome.error && !text.empty()) {
        core::ModelFusion::Result result{.text = std::string(text),
                                         .model = model,
                                         .modelName = modelName,
                                         .sources = sources,
                                         .createdAt = m_clock()};
        // Set before the live text is cleared, so there is text to show between the two signals.
        // The optional holds a copy, as result is moved into the write.
        assign(m_state.fusion, std::optional(result), ArenaChange::fusion);
        assign(m_state.fusionLive, std::string(), ArenaChange::fusionLive);
        // The key uses the session id captured when the synthesis began: for an id "A1" it is
        // "arena.fusion.A1".
        m_runs.writes().write(
            [store = m_store, key = std::string(fusionSettingPrefix) + sessionID,
             result = std::move(result)] { persistence::setSetting(*store, key, result); });
        return;
    }
    assign(m_state.fusionLive, std::string(), ArenaChange::fusionLive);
}

// Only a request; isFusing stays true until fusionEnded arrives.
void ArenaController::stopFusion() {
    if (m_fusionTask) {
        m_fusionTask->request_stop();
    }
}

QFuture<void> ArenaController::discardFusion() {
    if (!m_state.session) {
        return Completion<void>::ready();
    }
    // Leaves the screen at once, ahead of the stored copy.
    assign(m_state.fusion, std::optional<core::ModelFusion::Result>(), ArenaChange::fusion);
    const Completion<void> done;
    // On the serial lane, so it runs after a setSetting queued earlier and removes that result
    // too.
    m_runs.writes().runSeriallyFor<bool>(
        *this,
        [store = m_store,
         key = std::string(fusionSettingPrefix) + m_state.session->id](std::stop_token) {
            persistence::removeSetting(*store, key);
            return true;
        },
        [done](JobResult<bool> &) { done.finish(); });
    return done.future();
}

} // namespace zorva::ui
