/*
 * Keeps the state behind the agents screens and carries out what they ask for: loading and seeding
 * profiles, saving them, and starting, resuming and deleting runs. Store and keyring work runs in
 * jobs; their completion handlers copy m_state, change the copy and pass it to publish, which
 * signals the differences. Writes, and reads that must see them, share a serial lane. A run goes
 * from start or resume through startRun and launch to finished. One session at a time may be
 * active, and m_filesOwner names the profile the shared files belong to.
 */
#include "ZorvaUI/Agents/AgentsController.hpp"

#include "ZorvaAgents/AgentRunner/AgentRunner.hpp"
#include "ZorvaAgents/ToolRuntime/StandardToolServices.hpp"
#include "ZorvaAgents/ToolRuntime/ToolRegistry.hpp"
#include "ZorvaCore/Credentials/CredentialStore.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentStarters.hpp"
#include "ZorvaUI/Agents/AgentStoreServices.hpp"
#include "ZorvaUI/Agents/AgentWebFetcher.hpp"
#include "ZorvaUI/Agents/TavilySearch.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Announcer.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/ExportedFile.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QPointer>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>

namespace zorva::ui {
namespace {

using StoredProfiles =
    std::vector<std::pair<persistence::AgentProfileRecord, std::optional<AgentProfileExtras>>>;

// Runs `next` once `step` has finished well; a failure of `step` fails `done` and runs nothing.
template <class T, class Next>
void continueAgentsStep(QFuture<void> step, QObject &owner, Completion<T> done, Next next) {
    // `next` receives `done` and has to finish or fail it, or pass it to a further step; otherwise
    // the caller's future would stay open.
    afterFinish(std::move(step), owner,
                [done = std::move(done), next = std::move(next)](QFuture<void> finished) mutable {
                    try {
                        // The future has already finished, so this does not block; it is called to
                        // rethrow a stored error.
                        finished.waitForFinished();
                    } catch (...) {
                        done.fail(std::current_exception());
                        return;
                    }
                    next(done);
                });
}

// Finishes `done` with the job's outcome.
void settleAgentsJob(const Completion<void> &done, JobResult<bool> &result) {
    // The job's bool carries no meaning. Its presence or absence of a failure decides the outcome.
    if (result.failure) {
        done.fail(result.failure);
    } else {
        done.finish();
    }
}

// Writes a profile's row, then its extras.
void storeAgentProfile(const persistence::ZorvaStore &store, const agents::AgentProfile &profile,
                       const AgentProfileExtras &extras, core::Date createdAt) {
    // The creation date travels in the record while the current time is passed separately, so
    // saving an old profile again keeps the date it was created.
    persistence::saveAgentProfile(store, storedProfileRecord(profile, createdAt), core::now());
    persistence::setSetting(store, AgentProfileExtras::key(profile.id), extras);
}

} // namespace

// The controller is made at the first call and held by the app model. The returned reference is
// valid as long as that holder keeps the pointer.
AgentsController &AgentsController::shared(AppModel &app) {
    std::shared_ptr<AgentsController> &held = app.agentsHolder();
    if (!held) {
        held.reset(new AgentsController(app));
    }
    return *held;
}

AgentsController::AgentsController(AppModel &app)
    : m_app(app)
    , m_files(std::make_unique<AgentFileAccess>(app.runner()))
    , m_approvals(std::make_unique<AgentApprovalBroker>())
    , m_jobs(std::make_unique<RunnerScope>(*this, app.runner())) {
    m_approvals->setOnRequest([model = QPointer<AppModel>(&app)](const agents::ApprovalRequest &) {
        // The toast is for a user who is looking at another tab. The QPointer guards against a
        // request that arrives after the app model is gone.
        if (model && model->tab() != AppTab::agents) {
            show(*model, QStringLiteral("An agent is waiting for your approval in Agents."),
                 design::Toast::Kind::info);
        }
    });
}

// Defined here, where the types behind the unique_ptr members are complete, as deleting them
// requires.
AgentsController::~AgentsController() = default;

// Compares the new state with the current one and emits one signal with all differences. The
// session and the resumable runs are not compared: whoever changes them must name them in
// `forced`, or listeners hear nothing. Without a difference or a forced change the state is still
// replaced, silently.
void AgentsController::publish(AgentsState next, Changes forced) {
    Changes changes = forced;
    if (next.profiles != m_state.profiles) {
        changes |= Change::profiles;
    }
    if (next.isLoaded != m_state.isLoaded) {
        changes |= Change::isLoaded;
    }
    if (next.loadError != m_state.loadError) {
        changes |= Change::loadError;
    }
    if (next.recentRuns != m_state.recentRuns) {
        changes |= Change::recentRuns;
    }
    if (next.isStarting != m_state.isStarting) {
        changes |= Change::isStarting;
    }
    if (next.hasSearchKey != m_state.hasSearchKey) {
        changes |= Change::hasSearchKey;
    }
    // Replaced before the signal goes out, so a listener that reads the state sees the new one.
    m_state = std::move(next);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

// A call during a running load gets that load's future instead of starting another. A failed step
// ends up as text in loadError and the future still finishes well, so callers have to look at the
// state for the outcome.
QFuture<void> AgentsController::load() {
    if (m_inFlight && !m_inFlight->isFinished()) {
        return *m_inFlight;
    }
    const Completion<void> done;
    m_inFlight = done.future();
    afterFinish(loadSteps(), *this, [this, done](QFuture<void> steps) {
        // Copied after the steps have ended, because they publish changes of their own; a copy
        // made earlier would undo them.
        AgentsState next = m_state;
        try {
            steps.waitForFinished();
            next.loadError.reset();
        } catch (...) {
            next.loadError = core::ZorvaError::wrap(std::current_exception()).message();
        }
        // Set after a failed load too. It says that loading was attempted to its end, and
        // loadError says whether it succeeded.
        next.isLoaded = true;
        publish(std::move(next));
        done.finish();
    });
    return done.future();
}

namespace {

// The load's steps, each run once the one before it has ended well.
using AgentsLoadStep = QFuture<void> (AgentsController::*)();

} // namespace

QFuture<void> AgentsController::loadSteps() {
    const Completion<void> done;
    loadStep(0, done);
    return done.future();
}

// Runs the step at `index` and, once it ends well, calls itself with the next index. Index 6 finds
// no step left and finishes `done`; a failing step fails it and the later ones are not run.
void AgentsController::loadStep(std::size_t index, const Completion<void> &done) {
    // The order matters. Recovery comes before the runs are read, the profiles must be in m_state
    // before the seeding steps look at them, and reloadRuns needs the final profiles to attach one
    // to each interrupted run.
    static constexpr std::array<AgentsLoadStep, 6> steps{
        &AgentsController::recoverIfDue,         &AgentsController::reloadProfiles,
        &AgentsController::seedStartersIfNeeded, &AgentsController::seedResearcherIfNeeded,
        &AgentsController::reloadRuns,           &AgentsController::readSearchKey};
    if (index == steps.size()) {
        done.finish();
        return;
    }
    continueAgentsStep((this->*steps[index])(), *this, done,
                       [this, index](const Completion<void> &after) { loadStep(index + 1, after); });
}

QFuture<void> AgentsController::reloadProfiles() {
    const Completion<void> done;
    // The job captures the store and not the controller, so the store stays alive for as long as
    // the job needs it.
    const std::shared_ptr<persistence::ZorvaStore> store = m_app.sharedStore();
    // This read is outside the serial lane. A caller that has to see its own write waits for that
    // write first, as writeThenReload does.
    m_jobs->run<StoredProfiles>(
        [store](const std::stop_token &) {
            StoredProfiles rows;
            for (persistence::AgentProfileRecord &record : persistence::agentProfiles(*store)) {
                // Read before the record is moved into the row below, since the key is built from
                // the record's id. Extras that were not stored stay empty.
                auto extras = persistence::setting<AgentProfileExtras>(
                    *store, AgentProfileExtras::key(record.id));
                rows.emplace_back(std::move(record), std::move(extras));
            }
            return rows;
        },
        [this, done](JobResult<StoredProfiles> &result) {
            if (result.failure) {
                done.fail(result.failure);
                return;
            }
            AgentsState next = m_state;
            next.profiles.clear();
            for (const auto &[record, extras] : *result.value) {
                next.profiles.push_back(loadedProfile(record, extras));
                // Kept beside the profiles because save and start have to rebuild a stored record
                // from a profile and its creation date.
                m_createdAt[record.id] = record.createdAt;
            }
            publish(std::move(next));
            done.finish();
        });
    return done.future();
}

// Stores a tidied copy and reloads the list, so the caller's profile stays as it was and the
// screens show what the store holds.
QFuture<void> AgentsController::save(const agents::AgentProfile &profile) {
    agents::AgentProfile stored = profile;
    stored.name = std::string(core::text::trimmed(profile.name));
    // Without web_fetch the pre-approved sites are dropped, so allowing the tool again later does
    // not bring old approvals back with it.
    if (std::ranges::find(stored.allowedTools, "web_fetch") == stored.allowedTools.end()) {
        stored.preApprovedWebHosts.clear();
    }
    // An id without a known date belongs to a profile that has not been loaded, and its creation
    // date is now.
    const auto known = m_createdAt.find(stored.id);
    const core::Date createdAt = known != m_createdAt.end() ? known->second : core::now();
    return writeThenReload([stored, createdAt](persistence::ZorvaStore &store) {
        storeAgentProfile(store, stored, AgentProfileExtras::of(stored), createdAt);
    });
}

QFuture<void> AgentsController::deleteProfile(const agents::AgentProfile &profile) {
    // The row and the extras go in the same job, the row first, so no other job of the serial lane
    // sees the state between.
    QFuture<void> removed = writeSerially([id = profile.id](persistence::ZorvaStore &store) {
        persistence::deleteAgentProfile(store, id);
        persistence::removeSetting(store, AgentProfileExtras::key(id));
    });
    const Completion<void> done;
    continueAgentsStep(std::move(removed), *this, done,
                       [this, id = profile.id](const Completion<void> &gone) {
                           // Forgotten once the row is really gone. After a failed delete the date
                           // is still there for the next save.
                           m_createdAt.erase(id);
                           // The ended run of the deleted agent leaves the screen; a live one
                           // stays.
                           const auto &session = m_state.session;
                           if (session && session->state().outcome && session->profile().id == id) {
                               AgentsState next = m_state;
                               next.session.reset();
                               publish(std::move(next), Change::session);
                           }
                           // The runs are reloaded after the profiles: reloadRuns looks up each
                           // owner in m_state, and an interrupted run of the deleted agent must
                           // find none.
                           continueAgentsStep(
                               reloadProfiles(), *this, gone, [this](const Completion<void> &reloaded) {
                                   continueAgentsStep(
                                       reloadRuns(), *this, reloaded,
                                       [](const Completion<void> &last) { last.finish(); });
                               });
                       });
    return done.future();
}

// The new id makes save treat the copy as a new profile with its own creation date. "Helper"
// becomes "Helper copy". The future yields the copy as built here, without the tidying that save
// applies to what it stores.
QFuture<agents::AgentProfile> AgentsController::duplicate(const agents::AgentProfile &profile) {
    agents::AgentProfile copy = profile;
    copy.id = core::UUID::random().uuidString();
    copy.name = profile.name + " copy";
    const Completion<agents::AgentProfile> done;
    continueAgentsStep(
        save(copy), *this, done,
        [copy](const Completion<agents::AgentProfile> &saved) { saved.finish(copy); });
    return done.future();
}

// Searches the recent models, then the favourites, then all selectable ones, and takes the first
// that supports tools and can be used now. If none fits, the library's default is returned, which
// may lack tools or be absent.
std::optional<core::ModelRef> AgentsController::preferredModel() const {
    const ModelLibrary &library = m_app.library();
    for (auto list : {recentModels(library), favoriteModels(library), selectable(library)}) {
        for (const core::ModelInfo &model : list) {
            // availability returns the reason a model cannot be used, so an empty result means
            // that it can.
            if (model.capabilities.contains(core::Capability::tools) &&
                !availability(library, model.ref)) {
                return model.ref;
            }
        }
    }
    return defaultModel(library);
}

// Nothing is stored here: the draft and its random id exist in memory until save is called with
// it. Without a model there is no draft.
std::optional<agents::AgentProfile> AgentsController::newProfileDraft() const {
    const std::optional<core::ModelRef> model = preferredModel();
    if (!model) {
        return std::nullopt;
    }
    const agents::AgentBudgets budgets(12, 30, 2048, std::nullopt, std::nullopt, 600.0, 12000, 3, 2,
                                       0.8, 180.0);
    return agents::AgentProfile(
        core::UUID::random().uuidString(), "", "", *model, {"calculator", "datetime"}, budgets, {},
        core::GenerationParameters::defaultValue(), true, std::nullopt,
        agents::AutonomyProfile::balanced(), agents::DelegationPolicy(false, 1, 3, 6));
}

// Three answers are possible: true, false, or no value when the flag has not been stored. The
// seeding steps treat the last two alike.
QFuture<std::optional<bool>> AgentsController::readFlag(std::string_view flag) {
    const Completion<std::optional<bool>> done;
    const std::shared_ptr<persistence::ZorvaStore> store = m_app.sharedStore();
    // On the serial lane, so that it reads what the writes queued before it left.
    m_jobs->runSerially<std::optional<bool>>(
        [store, key = std::string(flag)](const std::stop_token &) {
            return persistence::setting<bool>(*store, key);
        },
        [done](JobResult<std::optional<bool>> &result) {
            if (result.failure) {
                done.fail(result.failure);
            } else {
                done.finish(*result.value);
            }
        });
    return done.future();
}

QFuture<void> AgentsController::setFlag(std::string_view flag) {
    // The key is copied into a string because the job runs later, when the text behind the view
    // may no longer exist.
    return writeSerially([key = std::string(flag)](persistence::ZorvaStore &store) {
        persistence::setSetting(store, key, true);
    });
}

QFuture<void> AgentsController::storeSeeded(std::vector<agents::AgentProfile> seeded,
                                            std::string_view flag) {
    // Profiles and flag are written in one job with the flag last. If storing a profile throws,
    // the flag stays unset and the next load tries the seeding again. An empty list just sets the
    // flag.
    return writeThenReload(
        [seeded = std::move(seeded), key = std::string(flag)](persistence::ZorvaStore &store) {
            for (const agents::AgentProfile &profile : seeded) {
                storeAgentProfile(store, profile, AgentProfileExtras::of(profile), core::now());
            }
            persistence::setSetting(store, key, true);
        });
}

QFuture<void>
AgentsController::writeSerially(std::function<void(persistence::ZorvaStore &)> write) {
    const Completion<void> written;
    // Jobs of this lane run in the order they were queued. `write` runs inside the job, after this
    // function has returned, so it must own what it uses and leave the controller's state alone.
    m_jobs->runSerially<bool>(
        [store = m_app.sharedStore(), write = std::move(write)](const std::stop_token &) {
            write(*store);
            return true;
        },
        [written](JobResult<bool> &result) { settleAgentsJob(written, result); });
    return written.future();
}

QFuture<void>
AgentsController::writeThenReload(std::function<void(persistence::ZorvaStore &)> write) {
    const Completion<void> done;
    // The future finishes when m_state shows the change, not merely when it is stored. A failed
    // write skips the reload; a failed reload fails the future although the write itself has been
    // kept.
    continueAgentsStep(writeSerially(std::move(write)), *this, done,
                       [this](const Completion<void> &written) {
                           continueAgentsStep(reloadProfiles(), *this, written,
                                              [](const Completion<void> &last) { last.finish(); });
                       });
    return done.future();
}

QFuture<void> AgentsController::seedStartersIfNeeded() {
    const Completion<void> done;
    afterFinish(readFlag(startersSeededKey), *this,
                [this, done](QFuture<std::optional<bool>> read) {
                    std::optional<bool> seeded;
                    try {
                        seeded = read.result();
                    } catch (...) {
                        done.fail(std::current_exception());
                        return;
                    }
                    // A set flag ends the step, so starters the user has deleted do not come back.
                    if (seeded.value_or(false)) {
                        done.finish();
                        return;
                    }
                    QFuture<void> next;
                    // Existing profiles mean that starters are not wanted, and just the flag is
                    // stored. With an empty list and a model the starters are stored. Without a
                    // model the flag stays unset, so a later load can still add them.
                    if (!m_state.profiles.empty()) {
                        next = setFlag(startersSeededKey);
                    } else if (const auto model = preferredModel()) {
                        next = storeSeeded(AgentStarters::starters(*model), startersSeededKey);
                    } else {
                        done.finish();
                        return;
                    }
                    continueAgentsStep(std::move(next), *this, done,
                                       [](const Completion<void> &last) { last.finish(); });
                });
    return done.future();
}

QFuture<void> AgentsController::seedResearcherIfNeeded() {
    const Completion<void> done;
    afterFinish(
        readFlag(researcherSeededKey), *this, [this, done](QFuture<std::optional<bool>> read) {
            std::optional<bool> seeded;
            try {
                seeded = read.result();
            } catch (...) {
                done.fail(std::current_exception());
                return;
            }
            // No model here means either that the seeding was done before or that none can be
            // used. Both end the step, and in the second case the unset flag lets a later load try
            // again.
            const auto model = seeded.value_or(false) ? std::nullopt : preferredModel();
            if (!model) {
                done.finish();
                return;
            }
            std::vector<agents::AgentProfile> seededProfiles;
            agents::AgentProfile researcher = AgentStarters::researcher(*model);
            // A profile with the same name prevents a second one. The list is then empty, but
            // storeSeeded still sets the flag, so the question is not asked again.
            if (std::ranges::none_of(m_state.profiles, [&](const auto &profile) {
                    return profile.name == researcher.name;
                })) {
                seededProfiles.push_back(std::move(researcher));
            }
            continueAgentsStep(storeSeeded(std::move(seededProfiles), researcherSeededKey), *this,
                               done, [](const Completion<void> &last) { last.finish(); });
        });
    return done.future();
}

// ---- Runs ----

namespace {

// What reloadRuns read: the recent runs and the checkpoints that may resume, in key order.
struct StoredRuns {
    std::vector<persistence::AgentRunRecord> recent;
    std::vector<std::pair<persistence::AgentRunRecord, agents::AgentCheckpoint>> resumable;
};

// The exception is rethrown to look at its type. Any error other than ZorvaError's unsupported
// case gives false, upon which readStoredRuns removes the checkpoint.
bool isNewerCheckpoint(const std::exception_ptr &failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const core::ZorvaError &error) {
        return error.errorCase() == core::ZorvaError::Case::unsupported;
    } catch (...) {
        return false;
    }
}

// Lists the recent runs and collects the interrupted ones by walking the settings for checkpoint
// keys. It also removes checkpoints that can no longer be resumed, so it writes as well as reads.
StoredRuns readStoredRuns(const persistence::ZorvaStore &store,
                          const std::optional<std::string> &liveRecordID) {
    StoredRuns out;
    // Interrupted runs are not picked from this list but found by their checkpoint keys, so one
    // too old to be listed here can still be resumed.
    out.recent = persistence::agentRuns(store, std::nullopt, 6);
    const std::string_view prefix = persistence::ZorvaStore::agentCheckpointPrefix;
    for (const std::string &key : persistence::settingKeys(store)) {
        if (!key.starts_with(prefix)) {
            continue;
        }
        // The rest of the key after the prefix is the run's id.
        const std::string runID = key.substr(prefix.size());
        // The live run's checkpoint belongs to its session and is left alone. An empty
        // liveRecordID equals no id, so nothing is skipped then.
        if (liveRecordID == runID) {
            continue;
        }
        // The bytes are read if the run's row exists. A missing row therefore leaves `bytes`
        // empty, and the test below stops before it reads the status of a run that is not there.
        const auto run = persistence::agentRun(store, runID);
        const auto bytes = run ? persistence::setting<std::vector<std::uint8_t>>(store, key)
                               : std::nullopt;
        // Its answer is stored: resuming would count its cost and usage twice.
        if (!bytes || run->status == persistence::AgentRunStatus::completed) {
            persistence::removeSetting(store, key);
            continue;
        }
        try {
            // decode takes text while the setting holds bytes, so a view of the same memory is
            // passed. If decoding throws, nothing has been added to the list yet.
            out.resumable.emplace_back(*run, agents::AgentCheckpoint::decode(std::string_view(
                                                 reinterpret_cast<const char *>(bytes->data()),
                                                 bytes->size())));
        } catch (...) {
            // A newer build's checkpoint stays for that build to resume.
            if (!isNewerCheckpoint(std::current_exception())) {
                persistence::removeSetting(store, key);
            }
        }
    }
    return out;
}

// The word of a finished run's toast, before lower-casing.
std::string outcomeWord(const agents::AgentRunStatus &status) {
    if (status.as<agents::AgentRunStatus::Completed>() != nullptr) {
        return "Completed";
    }
    if (status.as<agents::AgentRunStatus::Stopped>() != nullptr) {
        return "Stopped";
    }
    if (status.as<agents::AgentRunStatus::BudgetExceeded>() != nullptr) {
        return "Budget reached";
    }
    // Whatever is none of the three kinds above counts as a failure.
    return "Failed";
}

bool allows(const agents::AgentProfile &profile, std::string_view tool) {
    return std::ranges::find(profile.allowedTools, tool) != profile.allowedTools.end();
}

// The keyring's key, trimmed; absent when none or blank.
std::optional<std::string> storedSearchKey(const core::CredentialStore &credentials) {
    auto key = credentials.secret(AgentsController::searchKeyAccount);
    if (key && core::text::trimmed(*key).empty()) {
        return std::nullopt;
    }
    return key;
}

} // namespace

// A session without an outcome counts as active, including a resumed one that still waits for its
// files. The pointer does not own the session, so it should not be kept across a publish that may
// replace it.
AgentRunSession *AgentsController::activeSession() const {
    return m_state.session && !m_state.session->state().outcome ? m_state.session.get() : nullptr;
}

// Returns a copy, which stays valid when a reload replaces the list.
std::optional<agents::AgentProfile> AgentsController::profile(std::string_view id) const {
    const auto found = std::ranges::find_if(m_state.profiles,
                                            [&](const auto &profile) { return profile.id == id; });
    return found != m_state.profiles.end() ? std::optional(*found) : std::nullopt;
}

// Recovery is queued at most once per controller. When it is skipped, the future returned is
// already finished and the load goes on with its next step.
QFuture<void> AgentsController::recoverIfDue() {
    // Left for a load without a run in progress (or being recorded), so that no row an earlier
    // quit left stays running.
    if (m_didRecover || activeSession() != nullptr || m_state.isStarting) {
        const Completion<void> done;
        done.finish();
        return done.future();
    }
    // Set before the write is queued, so another load does not queue it a second time.
    m_didRecover = true;
    return writeSerially([](persistence::ZorvaStore &store) {
        (void)persistence::recoverInterruptedAgentRuns(store, core::now());
    });
}

QFuture<void> AgentsController::reloadRuns() {
    const Completion<void> done;
    // The live run's id is copied now, since the job must not reach into the session. The
    // completion handler checks again, because a run may have become active in the meantime.
    std::optional<std::string> live;
    if (const AgentRunSession *session = activeSession()) {
        live = session->recordID();
    }
    // On the serial lane: it removes settings, after the writes queued before it.
    m_jobs->runSerially<StoredRuns>(
        [store = m_app.sharedStore(), live](const std::stop_token &) {
            return readStoredRuns(*store, live);
        },
        [this, done](JobResult<StoredRuns> &result) {
            if (result.failure) {
                done.fail(result.failure);
                return;
            }
            // The listed checkpoints can be megabytes each: the old ones are let go, not copied.
            const std::vector<AgentResumableRun> previous = std::exchange(m_state.resumable, {});
            AgentsState next = m_state;
            next.recentRuns = std::move(result.value->recent);
            // A run resumed while this read was on its way is active now, not interrupted.
            const AgentRunSession *active = activeSession();
            for (auto &[run, checkpoint] : result.value->resumable) {
                if (active != nullptr && active->recordID() == run.id) {
                    continue;
                }
                // Looked up before the run is moved into the entry below. If the profile is gone
                // the owner stays empty, and resume turns such a run down.
                std::optional<agents::AgentProfile> owner =
                    run.profileID ? profile(*run.profileID) : std::nullopt;
                next.resumable.push_back({std::move(run), std::move(checkpoint), std::move(owner)});
            }
            // The latest start comes first; runs with equal times stay in key order.
            std::ranges::stable_sort(next.resumable, [](const auto &a, const auto &b) {
                return a.run.startedAt > b.run.startedAt;
            });
            // The change is announced after every successful reload, but the revision rises only
            // if the list differs, which lets a listener tell a real change from a repeat.
            if (next.resumable != previous) {
                ++next.resumableRevision;
            }
            publish(std::move(next), Change::resumable);
            done.finish();
        });
    return done.future();
}

// Notes in the state whether a key exists, not the key itself. The handler reads the job's value
// only when there was no failure, and the future finishes well in both cases.
QFuture<void> AgentsController::readSearchKey() {
    const Completion<void> done;
    m_jobs->run<bool>(
        [credentials = m_app.credentials()](const std::stop_token &) {
            return storedSearchKey(*credentials).has_value();
        },
        [this, done](JobResult<bool> &result) {
            AgentsState next = m_state;
            // A failed read counts as no key.
            next.hasSearchKey = !result.failure && *result.value;
            publish(std::move(next));
            done.finish();
        });
    return done.future();
}

QFuture<void> AgentsController::setSearchKey(const std::optional<std::string> &key) {
    const Completion<void> done;
    // No key, an empty one and one of white space all become empty here and make the job remove
    // the stored key.
    const std::string trimmed(core::text::trimmed(key.value_or("")));
    m_jobs->run<bool>(
        [credentials = m_app.credentials(), trimmed](const std::stop_token &) {
            if (trimmed.empty()) {
                credentials->removeSecret(searchKeyAccount);
            } else {
                credentials->setSecret(trimmed, searchKeyAccount);
            }
            return true;
        },
        [this, done](JobResult<bool> &result) {
            if (result.failure) {
                done.fail(result.failure);
                return;
            }
            // The state is read back from the keyring rather than derived from the text given, so
            // it shows what was really stored.
            afterFinish(readSearchKey(), *this, [done](QFuture<void>) { done.finish(); });
        });
    return done.future();
}

// A model the library does not know yields facts with nothing but its locality filled in; the
// others keep their defaults.
agents::AgentModelFacts AgentsController::modelFacts(const agents::AgentProfile &profile) const {
    agents::AgentModelFacts facts(core::isLocal(profile.model.provider));
    if (const auto described = info(m_app.library(), profile.model)) {
        const auto has = [&](core::Capability capability) {
            return described->capabilities.contains(capability);
        };
        facts.supportsTools = has(core::Capability::tools);
        facts.supportsVision = has(core::Capability::vision);
        facts.supportsReasoning = has(core::Capability::reasoning);
        facts.contextLength = described->contextLength;
    }
    return facts;
}

// Fits a copy of the profile to what its model can do, leaving the stored one untouched, so a
// later change of model finds the user's own settings again.
agents::AgentProfile AgentsController::effective(const agents::AgentProfile &profile) const {
    agents::AgentProfile fitted = profile;
    const auto described = info(m_app.library(), profile.model);
    fitted.contextWindow = described ? described->contextLength : std::nullopt;
    // Nothing is known about the model, so the budgets and tools stay as the profile has them.
    if (!described) {
        return fitted;
    }
    // A reference into the copy, so assigning it changes the budget. The limit is lowered but not
    // raised: 2048 with a model maximum of 1024 becomes 1024, with a maximum of 8192 it stays
    // 2048. A profile without a limit keeps none.
    auto &perTurn = fitted.budgets.maxOutputTokensPerTurn;
    if (described->maxOutputTokens && perTurn && *described->maxOutputTokens < *perTurn) {
        perTurn = described->maxOutputTokens;
    }
    // Planning and delegation are offered to the model as tools too, so they are switched off
    // along with the others.
    if (!described->capabilities.contains(core::Capability::tools)) {
        fitted.allowedTools.clear();
        fitted.planningEnabled = false;
        fitted.delegation.enabled = false;
    }
    return fitted;
}

// Builds a fresh runner for one profile, adding services according to its allowed tools. start
// uses one to learn which tools would be offered, startRun another to run the agent; both expect a
// profile already fitted by effective.
agents::AgentRunner AgentsController::runner(const agents::AgentProfile &profile) const {
    const std::shared_ptr<persistence::ZorvaStore> store = m_app.sharedStore();
    agents::StandardToolServices services;
    services.documents = std::make_shared<AgentDocumentSearch>(store);
    // Reading and writing share one file service, so either tool is reason enough to provide it.
    if (allows(profile, "read_file") || allows(profile, "write_file")) {
        services.files = m_files->service();
    }
    if (allows(profile, "web_fetch")) {
        services.web = std::make_shared<AgentWebFetcher>(m_webOptions.network);
        services.webPolicy = m_webOptions.webPolicy;
    }
    if (allows(profile, "conversation_search")) {
        services.conversations = std::make_shared<AgentConversationSearch>(store);
    }
    if (allows(profile, "memory_search") || allows(profile, "remember")) {
        services.memory = std::make_shared<AgentMemoryStore>(store);
    }
    if (allows(profile, "web_search")) {
        // Read at every search, on the engine's thread.
        services.search = std::make_shared<TavilySearch>(
            [credentials = m_app.credentials()] { return storedSearchKey(*credentials); },
            m_webOptions);
    }
    // All runners get the handler of the same broker, so approval requests arrive in one place
    // whichever runner asks.
    return agents::AgentRunner(m_app.orchestrator(), agents::ToolRegistry::standard(services),
                               m_approvals->handler());
}

void AgentsController::toastError(const std::string &text) {
    show(m_app, QString::fromStdString(text), design::Toast::Kind::error);
}

// isStarting covers the time between a request to run and its session, when activeSession still
// finds nothing. start, resume and recoverIfDue test it for that reason.
void AgentsController::setStarting(bool starting) {
    AgentsState next = m_state;
    next.isStarting = starting;
    publish(std::move(next));
}

// Tells the user why a run cannot begin and returns true in that case, so callers just stop and
// need no message of their own.
bool AgentsController::refusedToRun(const agents::AgentProfile &profile) {
    if (activeSession() != nullptr) {
        toastError("Another agent is still running. Stop it or wait for it to finish.");
        return true;
    }
    if (const auto unavailable = availability(m_app.library(), profile.model)) {
        toastError(unavailable->message());
        return true;
    }
    return false;
}

QFuture<bool> AgentsController::start(agents::AgentProfile profile, std::string goal) {
    const Completion<bool> done;
    const std::string trimmed(core::text::trimmed(goal));
    // refusedToRun comes last because it may show a toast. A blank goal or a second press while a
    // run is starting is turned down silently.
    if (trimmed.empty() || m_state.isStarting || refusedToRun(profile)) {
        done.finish(false);
        return done.future();
    }
    // The fitted copy serves the check below. The profile as given goes into the record and on to
    // makeSession, which fits it again.
    const agents::AgentProfile fitted = effective(profile);
    // Checked against the tools a runner would really offer for this profile, not against the
    // names the profile lists.
    const agents::AgentCompatibility compatibility = agents::AgentCompatibility::check(
        fitted, modelFacts(profile), runner(fitted).offeredTools(fitted, 0));
    for (const auto &issue : compatibility.issues) {
        // The first blocking issue is shown and ends the start. Issues of other severities do not
        // hold it up.
        if (issue.severity == agents::AgentCompatibility::Severity::blocking) {
            toastError(issue.message);
            done.finish(false);
            return done.future();
        }
    }
    // Starting from here, so that a second start waits for neither the key nor the record.
    setStarting(true);
    const bool needsKey = allows(profile, "web_search");
    const auto known = m_createdAt.find(profile.id);
    // The run is recorded with the profile as it is now; a date already known is kept, as in save.
    const persistence::AgentProfileRecord record =
        storedProfileRecord(profile, known != m_createdAt.end() ? known->second : core::now());
    m_jobs->run<bool>(
        [credentials = m_app.credentials(), needsKey](const std::stop_token &) {
            try {
                // Without web_search the keyring is not read at all.
                return !needsKey || storedSearchKey(*credentials).has_value();
            } catch (...) {
                // An unreadable keyring counts as no key. The job therefore gives a value in this
                // case too, which the handler below reads without testing for a failure.
                return false;
            }
        },
        [this, done, profile, trimmed, record](JobResult<bool> &hasKey) {
            if (!*hasKey.value) {
                toastError("Web search needs a Tavily key. Add it in this agent's settings, or "
                           "turn the tool off.");
                setStarting(false);
                done.finish(false);
                return;
            }
            // The run's row is written before a session is made, since the session needs the id of
            // that row.
            m_jobs->runSerially<persistence::AgentRunRecord>(
                [store = m_app.sharedStore(), record, trimmed](const std::stop_token &) {
                    return persistence::startAgentRun(*store, record, trimmed, core::now());
                },
                [this, done, profile, trimmed](JobResult<persistence::AgentRunRecord> &stored) {
                    if (stored.failure) {
                        toastError(core::ZorvaError::wrap(stored.failure).message());
                        setStarting(false);
                        done.finish(false);
                        return;
                    }
                    // Files shared for this profile before the start are kept for the run; this
                    // just records whose they are.
                    m_filesOwner = profile.id;
                    // startRun publishes the session before isStarting is cleared below. In the
                    // other order there would be a moment in which neither stands in the way of a
                    // second start.
                    startRun(makeSession(profile, trimmed, stored.value->id, std::nullopt),
                             std::nullopt);
                    setStarting(false);
                    done.finish(true);
                });
        });
    return done.future();
}

QFuture<bool> AgentsController::resume(AgentResumableRun run) {
    const Completion<bool> done;
    if (m_state.isStarting) {
        done.finish(false);
        return done.future();
    }
    // reloadRuns leaves the profile empty when it finds no owner for the run.
    if (!run.profile) {
        toastError("This agent was deleted, so its run cannot continue.");
        done.finish(false);
        return done.future();
    }
    if (refusedToRun(*run.profile)) {
        done.finish(false);
        return done.future();
    }
    setStarting(true);
    // The row is marked as running before the state changes. If that fails, the run is still in
    // the resumable list and can be tried again.
    m_jobs->runSerially<bool>(
        [store = m_app.sharedStore(), id = run.run.id](const std::stop_token &) {
            persistence::setAgentRunStatus(*store, id, persistence::AgentRunStatus::running,
                                           std::nullopt, std::nullopt, core::now());
            return true;
        },
        [this, done, run](JobResult<bool> &marked) {
            if (marked.failure) {
                toastError(core::ZorvaError::wrap(marked.failure).message());
                setStarting(false);
                done.finish(false);
                return;
            }
            // A resumed run starts with no shared files.
            m_files->releaseAll();
            m_filesOwner = run.profile->id;
            // The session takes over the old run's id and the checkpoint's goal, so it continues
            // the same record instead of opening a new one.
            const std::shared_ptr<AgentRunSession> session =
                makeSession(*run.profile, run.checkpoint.goal, run.run.id, run.checkpoint);
            Changes forced = Change::resumable;
            // Asks the session's fitted profile, so a model without tools does not wait for files
            // it could not read.
            if (allows(session->profile(), "read_file")) {
                // The model would ask at once for what it read before: the user shares it again.
                m_heldResume = run.checkpoint;
                // The session is shown but not started. continueResumed starts it from the held
                // checkpoint, and this callback leads to cancelHeldResume.
                session->awaitFiles([this] { cancelHeldResume(); });
                forced |= Change::session;
            } else {
                startRun(session, run.checkpoint);
            }
            // Copied after startRun, which publishes a state of its own through launch.
            AgentsState next = m_state;
            next.session = session;
            // The run is live or held now and may not be offered for resuming a second time.
            if (std::erase_if(next.resumable,
                              [&](const auto &entry) { return entry.id() == run.id(); }) > 0) {
                ++next.resumableRevision;
            }
            // Cleared in the same publish that carries the session, so a second start is blocked
            // throughout.
            next.isStarting = false;
            publish(std::move(next), forced);
            done.finish(true);
        });
    return done.future();
}

// Starts the run that resume held back for its files. Without a held checkpoint or a session it
// does nothing, so a repeated call is harmless.
void AgentsController::continueResumed() {
    const std::shared_ptr<AgentRunSession> session = m_state.session;
    if (!m_heldResume || !session) {
        return;
    }
    // The model may have become unavailable during the wait. The checkpoint stays held in that
    // case, so the user can try again.
    if (const auto unavailable = availability(m_app.library(), session->profile().model)) {
        toastError(unavailable->message());
        return;
    }
    // Taken out before the start, so neither a second call nor cancelHeldResume finds it any more.
    const agents::AgentCheckpoint checkpoint = *std::exchange(m_heldResume, std::nullopt);
    startRun(session, checkpoint);
}

void AgentsController::cancelHeldResume() {
    if (!m_heldResume || !m_state.session) {
        return;
    }
    // Cleared before the write is queued, so a second cancel or a late continueResumed does
    // nothing while it is under way.
    m_heldResume.reset();
    // The session goes once the run is stored as interrupted again: not during its own stop().
    afterFinish(writeSerially([id = m_state.session->recordID()](persistence::ZorvaStore &store) {
                    persistence::setAgentRunStatus(store, id,
                                                   persistence::AgentRunStatus::cancelled,
                                                   std::nullopt, std::nullopt, core::now());
                }),
                *this, [this](QFuture<void> stored) {
                    // A failed write is shown to the user, but the files and the session are let
                    // go all the same.
                    try {
                        stored.waitForFinished();
                    } catch (...) {
                        toastError(core::ZorvaError::wrap(std::current_exception()).message());
                    }
                    m_files->releaseAll();
                    m_filesOwner.reset();
                    AgentsState next = m_state;
                    next.session.reset();
                    // The session leaves the state before the runs are read again. reloadRuns then
                    // no longer takes this run for the live one and can list it as resumable.
                    publish(std::move(next), Change::session);
                    (void)reloadRuns();
                });
}

std::shared_ptr<AgentRunSession>
AgentsController::makeSession(const agents::AgentProfile &profile, const std::string &goal,
                              const std::string &recordID,
                              const std::optional<agents::AgentCheckpoint> &resumeFrom) const {
    // The session keeps the fitted profile, which is what startRun and launch read back from it.
    // Nothing is running yet.
    return std::make_shared<AgentRunSession>(effective(profile), goal, recordID,
                                             m_app.sharedStore(), m_app.runner(), resumeFrom);
}

void AgentsController::startRun(const std::shared_ptr<AgentRunSession> &session,
                                const std::optional<agents::AgentCheckpoint> &resumeFrom) {
    const agents::AgentProfile &fitted = session->profile();
    const auto described = info(m_app.library(), fitted.model);
    // Without a description of the model in the library the run has no pricing. An empty
    // resumeFrom begins afresh, a checkpoint continues from where it was taken.
    agents::AgentRun run = runner(fitted).start(
        fitted, session->goal(), {}, described ? described->pricing : std::nullopt, resumeFrom);
    launch(session, std::move(run));
}

void AgentsController::launch(const std::shared_ptr<AgentRunSession> &session,
                              agents::AgentRun run) {
    AgentsState next = m_state;
    next.session = session;
    // Published before the session begins, so listeners can attach to it before the run reports
    // anything.
    publish(std::move(next), Change::session);
    noteUsed(m_app.library(), session->profile().model);
    // With this controller as the context object, Qt drops the connection when either side is
    // destroyed.
    connect(session.get(), &AgentRunSession::announced, this,
            [this](const QString &text) { m_app.announcer().announce(text); });
    // The QPointer covers a run that ends after the controller is gone: its end is then not
    // reported to anyone.
    session->begin(std::move(run), [controller = QPointer<AgentsController>(this)](
                                       AgentRunSession &ended) {
        if (controller) {
            controller->finished(ended);
        }
    });
}

// The session calls this at the end of its run. It clears what belonged to that run, but leaves
// the session in the state so that its result stays on screen until clearFinishedSession or the
// next run.
void AgentsController::finished(AgentRunSession &session) {
    m_files->releaseAll();
    m_filesOwner.reset();
    // A question that is still open is denied, since the run that asked it has ended.
    m_approvals->resolve(agents::ApprovalDecision::deny());
    (void)reloadRuns();
    const auto &outcome = session.state().outcome;
    // As with approvals, the toast is for a user on another tab. It reads, for example, "Helper:
    // budget reached."
    if (m_app.tab() != AppTab::agents && outcome) {
        std::string word = outcomeWord(*outcome);
        // The characters pass as unsigned because std::tolower is undefined for negative values
        // other than EOF.
        std::ranges::transform(word, word.begin(), [](unsigned char c) {
            return static_cast<char>(std::tolower(c));
        });
        const bool completed = outcome->as<agents::AgentRunStatus::Completed>() != nullptr;
        show(m_app, QString::fromStdString(session.profile().name + ": " + word + "."),
             completed ? design::Toast::Kind::success : design::Toast::Kind::info);
    }
}

// Gives up an interrupted run by removing its checkpoint. The run's row is not touched here, so it
// stays among the stored runs.
QFuture<void> AgentsController::discard(AgentResumableRun run) {
    const Completion<void> done;
    afterFinish(writeSerially([key = AgentRunSession::checkpointKey(run.id())](
                                  persistence::ZorvaStore &store) {
                    persistence::removeSetting(store, key);
                }),
                *this, [this, done, id = run.id()](QFuture<void> removed) {
                    try {
                        removed.waitForFinished();
                    } catch (...) {
                        // The failure is shown here and the future finishes well, so the caller
                        // need not handle it. The run stays in the list.
                        toastError(core::ZorvaError::wrap(std::current_exception()).message());
                        done.finish();
                        return;
                    }
                    AgentsState next = m_state;
                    // The entry is taken out directly, without reading the store again; the
                    // revision rises if it was still there.
                    if (std::erase_if(next.resumable,
                                      [&](const auto &entry) { return entry.id() == id; }) > 0) {
                        ++next.resumableRevision;
                    }
                    publish(std::move(next), Change::resumable);
                    done.finish();
                });
    return done.future();
}

QFuture<void> AgentsController::deleteRun(std::string id) {
    const Completion<void> done;
    // A live run is turned down because its session is still working on that record. Stopping it
    // first gives it an outcome, and the test then passes.
    if (const AgentRunSession *live = activeSession(); live != nullptr && live->recordID() == id) {
        done.fail(std::make_exception_ptr(
            core::ZorvaError::invalidRequest("Stop this run before deleting it.")));
        return done.future();
    }
    // The checkpoint goes with the row in one job; left behind, it would be a checkpoint without a
    // run.
    QFuture<void> deleted = writeSerially([id](persistence::ZorvaStore &store) {
        persistence::deleteAgentRun(store, id);
        persistence::removeSetting(store, AgentRunSession::checkpointKey(id));
    });
    continueAgentsStep(std::move(deleted), *this, done, [this, id](const Completion<void> &gone) {
        // The ended session may still show the deleted run, and is then taken off the screen
        // before the runs are reloaded.
        if (m_state.session && m_state.session->recordID() == id) {
            AgentsState next = m_state;
            next.session.reset();
            publish(std::move(next), Change::session);
        }
        continueAgentsStep(reloadRuns(), *this, gone,
                           [](const Completion<void> &last) { last.finish(); });
    });
    return done.future();
}

QFuture<ExportedFile> AgentsController::exportText(std::string text, std::string name,
                                                  std::string ext) {
    const Completion<ExportedFile> done;
    // The file is written inside the job, which owns the moved strings, so a long text does not
    // hold up the caller.
    m_jobs->run<ExportedFile>(
        [text = std::move(text), name = std::move(name), ext = std::move(ext)](
            const std::stop_token &) { return ExportedFile::write(text, name, ext); },
        [done](JobResult<ExportedFile> &result) {
            if (result.failure) {
                done.fail(result.failure);
                return;
            }
            done.finish(std::move(*result.value));
        });
    return done.future();
}

// A session without an outcome is left alone, so this cannot take a running agent off the screen.
void AgentsController::clearFinishedSession() {
    if (m_state.session && m_state.session->state().outcome) {
        AgentsState next = m_state;
        next.session.reset();
        publish(std::move(next), Change::session);
    }
}

// Makes the shared files belong to the given profile. Changing the profile releases them, so files
// shared with one agent are not passed on to another; the same profile keeps its files. During a
// run nothing changes, since the files are that run's.
void AgentsController::prepareFiles(const std::string &profileID) {
    if (activeSession() != nullptr || m_filesOwner == profileID) {
        return;
    }
    m_files->releaseAll();
    m_filesOwner = profileID;
}

} // namespace zorva::ui
