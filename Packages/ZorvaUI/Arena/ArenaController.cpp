/*
 * Sends one prompt to several models at once and keeps each answer in step with its stored row.
 * start creates the session on the serial write lane, then launch prepares each lane and
 * startLaneStream runs its stream on a borrowed thread. That thread touches no controller state:
 * it posts publish, identify, saveText and at last finish back, each with the run token launch
 * issued. index turns away a call whose token has been replaced or cleared, so launch has to store
 * the token before anything can be posted. Lanes that fail their checks end in fail instead,
 * without a stream.
 */
#include "ZorvaUI/Arena/ArenaController.hpp"

#include "ZorvaCore/Budget/UsageAccounting.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Provider/GenerationOutcome.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Arena/ArenaBudget.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/Arena/ArenaStream.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

using persistence::ArenaEntryRecord;
using persistence::ArenaEntryStatus;

constexpr std::size_t titleLimit = 60;
// Three below the limit, so a line of 60 characters stays whole, while one of 61 becomes 57 plus
// the ellipsis, 58 in all.
constexpr std::size_t titleKept = 57;

// The line ends the title splits at: LF, VT, FF, CR (CRLF with it), NEL, LS, PS.
std::string_view firstNonEmptyLine(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        std::size_t end = begin;
        // Stays at the end of the text when no line end is found, which makes the last line also
        // end the outer loop.
        std::size_t next = text.size();
        while (end < text.size()) {
            const unsigned char c = static_cast<unsigned char>(text[end]);
            // CRLF needs no case of its own: in "\r\nHi" the CR closes an empty line, the LF
            // closes another, both are skipped and "Hi" is returned.
            if (c == '\n' || c == '\v' || c == '\f' || c == '\r') {
                next = end + 1;
                break;
            }
            const auto rest = text.substr(end);
            // Compared as UTF-8 bytes, so next has to move past the whole sequence, two bytes here
            // and three below; a smaller step would leave stray bytes at the head of the next
            // line.
            if (rest.starts_with("\xC2\x85")) {
                next = end + 2;
                break;
            }
            if (rest.starts_with("\xE2\x80\xA8") || rest.starts_with("\xE2\x80\xA9")) {
                next = end + 3;
                break;
            }
            ++end;
        }
        // Only length counts here, so a line of blanks is returned as well and title trims it
        // afterwards.
        if (end > begin) {
            return text.substr(begin, end - begin);
        }
        begin = next;
    }
    return {};
}

core::Date systemNow() {
    return core::now();
}

} // namespace

// The constructor is private, so std::make_shared cannot reach it. Shared ownership is required,
// because holdWhileRunning and fuse rely on weak_from_this.
std::shared_ptr<ArenaController> ArenaController::make(Services services) {
    return std::shared_ptr<ArenaController>(new ArenaController(std::move(services)));
}

// Dereferences library and runs at once, so neither may be null. m_scope takes its runner from
// m_runs, which is declared, and so initialised, before it.
ArenaController::ArenaController(Services services)
    : m_store(std::move(services.store))
    , m_library(*services.library)
    , m_orchestrator(std::move(services.orchestrator))
    , m_runs(*services.runs)
    , m_clock(services.clock ? std::move(services.clock) : Clock(systemNow))
    , m_scope(std::make_unique<RunnerScope>(*this, m_runs.runner())) {}

ArenaController::~ArenaController() {
    for (auto &[id, stop] : m_tasks) {
        stop->request_stop();
    }
    // The lanes' own ends are dropped with the scope: their rows are queued here instead.
    for (const auto &lane : m_state.lanes) {
        // A lane without a task has no stream of this controller behind it, so there is no final
        // row to queue.
        if (!lane.isActive || !m_tasks.contains(lane.entry.id)) {
            continue;
        }
        // The text shown so far is in liveText only: launch empties entry.text and publish does
        // not fill it.
        auto entry = lane.entry;
        entry.text = lane.liveText;
        entry.status = ArenaEntryStatus::stopped;
        entry.stopReason = core::StopReason::cancelled;
        // Captures the store and a copy of the row but not this, since the job may run after the
        // controller is gone. The time is read now, not when the write gets its turn.
        m_runs.writes().write([store = m_store, entry, at = m_clock()] {
            persistence::finishArenaEntry(*store, entry, persistence::RecordUsage::yes, at);
        });
        m_runs.removeRunning(entry.id);
    }
    m_scope.reset();
}

// A lane asked to stop still counts as running until its finish has been applied.
bool ArenaController::isRunning() const noexcept {
    return std::any_of(m_state.lanes.begin(), m_state.lanes.end(),
                       [](const ArenaLane &lane) { return lane.isActive; });
}

bool ArenaController::isBlindHidden() const noexcept {
    return m_state.session && m_state.session->blind && !m_state.revealed;
}

std::string ArenaController::title(std::string_view prompt) {
    const auto line = core::text::trimmed(firstNonEmptyLine(prompt), core::text::TrimSet::blanks);
    if (core::text::characterCount(line) <= titleLimit) {
        return std::string(line);
    }
    return std::string(core::text::prefix(line, titleKept)) + "\u2026";
}

// Emits without comparing, unlike assign, because the callers have already changed the lane in
// place.
void ArenaController::laneChanged(std::size_t position) {
    Q_EMIT changed(ArenaChange::lane, static_cast<int>(position));
}

void ArenaController::setLanes(std::vector<ArenaLane> lanes) {
    assign(m_state.lanes, std::move(lanes), ArenaChange::lanes);
}

void ArenaController::setRevealed(bool revealed) {
    assign(m_state.revealed, revealed, ArenaChange::revealed);
}

// The old run is only asked to stop here. Its tokens, tasks and lanes stay until the new session
// exists, so if creation fails its last updates still arrive and its rows are still finished.
QFuture<bool> ArenaController::start(std::string prompt, std::string system,
                                     core::GenerationParameters parameters, bool blind,
                                     std::optional<std::string> templateID,
                                     std::vector<core::ModelRef> competitors) {
    stopAll();
    assign(m_state.failure, std::optional<core::ZorvaError>(), ArenaChange::failure);
    const Completion<bool> done;
    // Taken before prompt is moved into the job below.
    auto sessionTitle = title(prompt);
    // The session carries the time of the call, however long the job waits behind earlier writes.
    const auto at = m_clock();
    // On the serial lane, so that every write of the new lanes comes after it.
    m_runs.writes().runSeriallyFor<persistence::NewArenaSession>(
        *this,
        [store = m_store, sessionTitle = std::move(sessionTitle), prompt = std::move(prompt),
         system = std::move(system), parameters = std::move(parameters), blind,
         templateID = std::move(templateID), competitors = std::move(competitors),
         at](std::stop_token) {
            return persistence::createArenaSession(*store, sessionTitle, prompt, system, parameters,
                                                   blind ? persistence::Blind::yes
                                                         : persistence::Blind::no,
                                                   templateID, competitors, at);
        },
        [this, done](JobResult<persistence::NewArenaSession> &result) {
            persistence::NewArenaSession created;
            try {
                // get rethrows what the job threw, so a store error ends in the handler below with
                // the old lanes untouched.
                created = std::move(result.get());
            } catch (...) {
                assign(m_state.failure,
                       std::optional(core::ZorvaError::wrap(std::current_exception())),
                       ArenaChange::failure);
                done.finish(false);
                return;
            }
            // The old run's late updates are stale from here on; its lanes count as no longer
            // run, so that loading repairs what they left.
            for (const auto &lane : m_state.lanes) {
                // Once the tokens are cleared, finish returns early for these lanes and can no
                // longer take them out of the running set, so it is done here.
                if (lane.isActive && m_tasks.contains(lane.entry.id)) {
                    m_runs.removeRunning(lane.entry.id);
                }
            }
            m_tokens.clear();
            // Each stream shares ownership of its stop source, so emptying the map does not pull
            // it from under a stream that is still winding down.
            m_tasks.clear();
            // Read before the session is moved into the state.
            const bool isBlind = created.session.blind;
            assign(m_state.session, std::optional(std::move(created.session)),
                   ArenaChange::session);
            // Display order is revealOrder, with ordinal breaking ties: the pairs (1,0), (0,2),
            // (0,1) come out as (0,1), (0,2), (1,0).
            std::stable_sort(created.entries.begin(), created.entries.end(),
                             [](const ArenaEntryRecord &a, const ArenaEntryRecord &b) {
                                 return a.revealOrder != b.revealOrder
                                            ? a.revealOrder < b.revealOrder
                                            : a.ordinal < b.ordinal;
                             });
            std::vector<ArenaLane> lanes;
            lanes.reserve(created.entries.size());
            for (auto &entry : created.entries) {
                lanes.push_back(ArenaLane{.entry = std::move(entry)});
            }
            setLanes(std::move(lanes));
            // Has to come before the launches, since launch asks isBlindHidden whether a lane may
            // show that its model is loading.
            setRevealed(!isBlind);
            // The ids are copied because launch emits signals, and a slot that changed the lanes
            // would break a loop running over them.
            std::vector<std::string> ids;
            for (const auto &lane : m_state.lanes) {
                ids.push_back(lane.entry.id);
            }
            for (const auto &id : ids) {
                launch(id);
            }
            // Comes after all launches, because lanes may already have failed their checks; if
            // every one did, nothing is running and the hold is released.
            holdWhileRunning();
            // True means that the session exists, even when each lane has failed at once.
            done.finish(true);
        });
    return done.future();
}

// Only a request: the lane stays active until finish arrives. finish also erases the task, so an
// ended or unknown id does nothing.
void ArenaController::stop(const std::string &entryID) {
    if (const auto found = m_tasks.find(entryID); found != m_tasks.end()) {
        found->second->request_stop();
    }
}

void ArenaController::stopAll() {
    for (auto &[id, stop] : m_tasks) {
        stop->request_stop();
    }
}

// Reuses the same entry, so the new answer overwrites the old row. A lane that was asked to stop
// but has not finished is still active, and a retry before then does nothing, which keeps two
// streams off one lane.
void ArenaController::retry(const std::string &entryID) {
    const auto found =
        std::find_if(m_state.lanes.begin(), m_state.lanes.end(),
                     [&](const ArenaLane &lane) { return lane.entry.id == entryID; });
    if (found != m_state.lanes.end() && !found->isActive) {
        launch(entryID);
        holdWhileRunning();
    }
}

// Resets the lane under a new token, then checks the model's availability and the size of the
// prompt before any stream starts. It leaves holdWhileRunning to its callers, so that start can
// settle it once for all lanes.
void ArenaController::launch(const std::string &entryID) {
    if (!m_state.session) {
        return;
    }
    const auto found =
        std::find_if(m_state.lanes.begin(), m_state.lanes.end(),
                     [&](const ArenaLane &lane) { return lane.entry.id == entryID; });
    if (found == m_state.lanes.end()) {
        return;
    }
    const auto position = static_cast<std::size_t>(found - m_state.lanes.begin());
    // Copied, as are the description and the token, so that nothing below depends on the lane
    // reference once laneChanged has run its slots.
    const auto model = found->entry.model;
    const auto description = info(m_library, model);
    const auto token = core::UUID::random();
    // From here on, posts of an earlier run of this lane are stale. It must precede both fail
    // calls, which look the lane up by this token.
    m_tokens.insert_or_assign(entryID, token);

    auto &lane = *found;
    auto &entry = lane.entry;
    // Clears every result of an earlier run, so a retry that fails early does not show old usage,
    // times or cost beside its error.
    entry.text.clear();
    entry.status = ArenaEntryStatus::streaming;
    entry.usage = std::nullopt;
    entry.timeToFirstToken = std::nullopt;
    entry.totalTime = std::nullopt;
    entry.tokensPerSecond = std::nullopt;
    entry.cost = std::nullopt;
    entry.error = std::nullopt;
    entry.stopReason = std::nullopt;
    entry.reportedModel = std::nullopt;
    entry.servedBy = std::nullopt;
    lane.liveText.clear();
    lane.notes.clear();
    lane.isActive = true;
    // Kept off while the names are hidden, since a loading state would single out the mlx
    // contender.
    lane.isLoadingModel = model.provider == core::ProviderKind::mlx && !isBlindHidden();
    lane.startedAt = m_clock();

    if (auto unavailable = availability(m_library, model)) {
        // Shows the reset lane first; fail then changes it again and signals a second time.
        laneChanged(position);
        fail(entryID, token, std::move(*unavailable));
        return;
    }
    const auto &session = *m_state.session;
    auto sized =
        arenaRequestPlan(session.prompt, session.system, session.parameters, model, description);
    // Without metadata this one note replaces whatever notes the plan produced.
    lane.notes = description ? std::move(sized.notes)
                             : std::vector<std::string>{std::string(unknownMetadataNote)};
    laneChanged(position);
    if (!sized.plan.fits) {
        fail(entryID, token, core::ZorvaError::contextTooLong(arenaTooLongMessage(sized.plan)));
        return;
    }
    // Reached only after both checks, so a lane that never sends a request does not mark its model
    // as used.
    noteUsed(m_library, model);
    core::GenerationRequest request{
        .model = model,
        .system = std::move(sized.system),
        .messages = std::move(sized.messages),
        .parameters = std::move(sized.parameters),
        .tools = {},
        .routing = std::nullopt,
        .sessionKey = std::nullopt,
    };
    startLaneStream(entryID, token, std::move(request), description);
}

// Runs the stream off the GUI thread and turns its callbacks into posts. this is only dereferenced
// inside the posted functions; what the thread itself needs, such as the clock and the
// orchestrator, is copied into the job.
void ArenaController::startLaneStream(const std::string &entryID, const core::UUID &token,
                                      core::GenerationRequest request,
                                      std::optional<core::ModelInfo> description) {
    // Shared by m_tasks, the job and the forwarding callback, which end at different times.
    auto stop = std::make_shared<std::stop_source>();
    m_tasks.insert_or_assign(entryID, stop);
    m_runs.addRunning(entryID);
    RunnerScope &scope = *m_scope;
    scope.launchStream([this, &scope, orchestrator = m_orchestrator, request = std::move(request),
                        clock = m_clock, entryID, token, stop,
                        description = std::move(description)](std::stop_token scopeStop) mutable {
        // Joins two ways to stop into one token: the user's stop and the end of the scope. If the
        // scope has already been stopped, the callback fires during construction. It must live as
        // long as the stream, because its destructor unregisters it.
        const std::stop_callback forward(scopeStop, [stop] { stop->request_stop(); });
        // These callbacks run during streamArena and may refer to locals, but the functions they
        // post run later and so hold copies of the text, id and token.
        const ArenaStreamSink sink{
            .show =
                [&](const std::string &text, std::optional<double> firstToken) {
                    scope.post([this, entryID, token, text, firstToken] {
                        publish(entryID, token, text, firstToken);
                    });
                },
            .save =
                [&](const std::string &text) {
                    scope.post([this, entryID, token, text] { saveText(entryID, token, text); });
                },
            .identify =
                [&](const core::MessageStart &start) {
                    scope.post([this, entryID, token, start] { identify(entryID, token, start); });
                },
        };
        const auto laneStop = stop->get_token();
        // Copied before request is moved into the stream, as the usage count below still needs it.
        const core::ModelRef model = request.model;
        auto outcome = std::make_shared<core::GenerationOutcome>(
            streamArena(orchestrator, std::move(request), clock,
                        StreamThrottle(liveInterval, writeInterval), sink, laneStop));
        // Gives a stream cut short by a stop its cancelled ending, which finish stores as stopped,
        // not failed.
        if (laneStop.stop_requested()) {
            outcome->closeIfUnterminated(core::GenerationOutcome::WasCancelled::yes, clock());
        }
        // A stopped or failed lane counts what its provider read and wrote.
        orchestrator.takeCountedUsage(model, *outcome);
        // Posted after the stream's own updates, so the final values replace the live ones. The
        // outcome is shared because it has to outlive this job.
        scope.post([this, entryID, token, outcome, description = std::move(description)] {
            finish(entryID, token, *outcome, description);
        });
    });
}

// The gate for posted updates. If a retry has replaced token A with B, a late post carrying A gets
// nothing back and its caller returns. The position is looked up each time, not remembered,
// because the lanes can be replaced between posts.
std::optional<std::size_t> ArenaController::index(const std::string &entryID,
                                                  const core::UUID &token) const {
    const auto current = m_tokens.find(entryID);
    if (current == m_tokens.end() || current->second != token) {
        return std::nullopt;
    }
    const auto found =
        std::find_if(m_state.lanes.begin(), m_state.lanes.end(),
                     [&](const ArenaLane &lane) { return lane.entry.id == entryID; });
    if (found == m_state.lanes.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - m_state.lanes.begin());
}

void ArenaController::publish(const std::string &entryID, const core::UUID &token, std::string text,
                              std::optional<double> timeToFirstToken) {
    const auto position = index(entryID, token);
    if (!position) {
        return;
    }
    auto &lane = m_state.lanes[*position];
    // text is the whole answer so far, not an addition, so it replaces the old value.
    lane.liveText = std::move(text);
    lane.isLoadingModel = false;
    // The first value stays for the rest of the run, since launch emptied the field; finish later
    // sets the measured one.
    if (!lane.entry.timeToFirstToken) {
        lane.entry.timeToFirstToken = timeToFirstToken;
    }
    laneChanged(*position);
}

void ArenaController::identify(const std::string &entryID, const core::UUID &token,
                               const core::MessageStart &start) {
    const auto position = index(entryID, token);
    if (!position) {
        return;
    }
    auto &entry = m_state.lanes[*position].entry;
    entry.reportedModel = start.reportedModel;
    entry.servedBy = start.servedBy;
    laneChanged(*position);
}

// Writes the partial answer to the row only. The copy keeps lane.entry.text empty, as the text on
// show lives in liveText until finish.
void ArenaController::saveText(const std::string &entryID, const core::UUID &token,
                               std::string text) {
    const auto position = index(entryID, token);
    if (!position) {
        return;
    }
    auto entry = m_state.lanes[*position].entry;
    entry.text = std::move(text);
    m_runs.writes().write([store = m_store, entry = std::move(entry)] {
        persistence::updateArenaEntry(*store, entry);
    });
}

// Builds the final row on a copy, puts it on show and then queues it, so the view does not wait
// for the disk.
void ArenaController::finish(const std::string &entryID, const core::UUID &token,
                             const core::GenerationOutcome &outcome,
                             const std::optional<core::ModelInfo> &description) {
    const auto position = index(entryID, token);
    if (!position) {
        return;
    }
    auto &lane = m_state.lanes[*position];
    auto entry = lane.entry;
    entry.text = outcome.text;
    // Only a value that is present replaces what identify stored; an empty one leaves it in place.
    if (outcome.start.reportedModel) {
        entry.reportedModel = outcome.start.reportedModel;
    }
    if (outcome.start.servedBy) {
        entry.servedBy = outcome.start.servedBy;
    }
    entry.usage = outcome.usage;
    entry.timeToFirstToken = outcome.timing.timeToFirstToken;
    entry.totalTime = outcome.timing.totalTime;
    entry.tokensPerSecond = outcome.timing.tokensPerSecond(
        outcome.usage ? outcome.usage->outputTokens : std::nullopt,
        outcome.usage ? outcome.usage->reasoningTokens : std::nullopt);
    entry.stopReason = outcome.stopReason;
    // The status follows the error alone, not the stop reason. A cancellation counts as stopped
    // and keeps no error, so the lane does not look failed.
    if (!outcome.error) {
        entry.status = ArenaEntryStatus::complete;
        entry.error = std::nullopt;
    } else if (outcome.error->errorCase() == core::ZorvaError::Case::cancelled) {
        entry.status = ArenaEntryStatus::stopped;
        entry.error = std::nullopt;
    } else {
        entry.status = ArenaEntryStatus::failed;
        entry.error = outcome.error;
    }
    // Without usage the cost stays empty, which is different from a cost of zero.
    entry.cost = outcome.usage
                     ? std::optional(core::UsageAccounting::cost(
                           outcome.usage, description ? description->pricing : std::nullopt,
                           entry.model.provider))
                     : std::nullopt;
    // Copied, not moved, because the same entry goes into the write below.
    lane.entry = entry;
    lane.isActive = false;
    lane.isLoadingModel = false;
    lane.liveText.clear();
    // Later stop calls and the destructor now pass this lane over.
    m_tasks.erase(entryID);
    laneChanged(*position);

    // Uses runSeriallyFor so that a store error comes back and is shown in failure; the lane keeps
    // its answer on show either way.
    m_runs.writes().runSeriallyFor<bool>(
        *this,
        [store = m_store, entry = std::move(entry), at = m_clock()](std::stop_token) {
            persistence::finishArenaEntry(*store, entry, persistence::RecordUsage::yes, at);
            return true;
        },
        [this](JobResult<bool> &written) {
            try {
                (void)written.get();
            } catch (...) {
                assign(m_state.failure,
                       std::optional(core::ZorvaError::wrap(std::current_exception())),
                       ArenaChange::failure);
            }
        });
    m_runs.removeRunning(entryID);
    // Stays last, after the final row is queued: with no lane left this releases the application's
    // hold, which may have been the last owner.
    holdWhileRunning();
}

// For lanes that end before a stream starts, so there is no task or running mark to undo. The row
// is only updated, not finished with a usage record, as no provider was asked.
void ArenaController::fail(const std::string &entryID, const core::UUID &token,
                           core::ZorvaError error) {
    const auto position = index(entryID, token);
    if (!position) {
        return;
    }
    auto &lane = m_state.lanes[*position];
    lane.entry.status = ArenaEntryStatus::failed;
    lane.entry.error = std::move(error);
    lane.entry.stopReason = core::StopReason::error;
    lane.isActive = false;
    lane.isLoadingModel = false;
    laneChanged(*position);
    m_runs.writes().write(
        [store = m_store, entry = lane.entry] { persistence::updateArenaEntry(*store, entry); });
}

// Runs after each launch round and each finish, so keep can receive the same controller several
// times while other lanes go on.
void ArenaController::holdWhileRunning() {
    if (isRunning()) {
        if (auto self = weak_from_this().lock()) {
            m_runs.keep(std::move(self));
        }
    } else {
        m_runs.release(this);
    }
}

} // namespace zorva::ui
