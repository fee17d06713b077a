#include "ZorvaUI/Agents/AgentsController.hpp"

#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentFileAccess.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentStarters.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

using StoredProfiles =
    std::vector<std::pair<persistence::AgentProfileRecord, std::optional<AgentProfileExtras>>>;

// Runs `next` once `step` has finished well; a failure of `step` fails `done` and runs nothing.
template <class T, class Next>
void continueAgentsStep(QFuture<void> step, QObject &owner, Completion<T> done, Next next) {
    afterFinish(std::move(step), owner,
                [done = std::move(done), next = std::move(next)](QFuture<void> finished) mutable {
                    try {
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
    if (result.failure) {
        done.fail(result.failure);
    } else {
        done.finish();
    }
}

// Writes a profile's row, then its extras.
void storeAgentProfile(const persistence::ZorvaStore &store, const agents::AgentProfile &profile,
                       const AgentProfileExtras &extras, core::Date createdAt) {
    persistence::saveAgentProfile(store, storedProfileRecord(profile, createdAt), core::now());
    persistence::setSetting(store, AgentProfileExtras::key(profile.id), extras);
}

} // namespace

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
    , m_jobs(std::make_unique<RunnerScope>(*this, app.runner())) {}

AgentsController::~AgentsController() = default;

void AgentsController::publish(AgentsState next) {
    Changes changes;
    if (next.profiles != m_state.profiles) {
        changes |= Change::profiles;
    }
    if (next.isLoaded != m_state.isLoaded) {
        changes |= Change::isLoaded;
    }
    if (next.loadError != m_state.loadError) {
        changes |= Change::loadError;
    }
    m_state = std::move(next);
    if (changes) {
        Q_EMIT changed(changes);
    }
}

QFuture<void> AgentsController::load() {
    if (m_inFlight && !m_inFlight->isFinished()) {
        return *m_inFlight;
    }
    const Completion<void> done;
    m_inFlight = done.future();
    afterFinish(loadSteps(), *this, [this, done](QFuture<void> steps) {
        AgentsState next = m_state;
        try {
            steps.waitForFinished();
            next.loadError.reset();
        } catch (...) {
            next.loadError = core::ZorvaError::wrap(std::current_exception()).message();
        }
        next.isLoaded = true;
        publish(std::move(next));
        done.finish();
    });
    return done.future();
}

QFuture<void> AgentsController::loadSteps() {
    const Completion<void> done;
    continueAgentsStep(reloadProfiles(), *this, done, [this](const Completion<void> &afterReload) {
        continueAgentsStep(seedStartersIfNeeded(), *this, afterReload,
                           [this](const Completion<void> &afterStarters) {
                               continueAgentsStep(
                                   seedResearcherIfNeeded(), *this, afterStarters,
                                   [](const Completion<void> &last) { last.finish(); });
                           });
    });
    return done.future();
}

QFuture<void> AgentsController::reloadProfiles() {
    const Completion<void> done;
    const std::shared_ptr<persistence::ZorvaStore> store = m_app.sharedStore();
    m_jobs->run<StoredProfiles>(
        [store](const std::stop_token &) {
            StoredProfiles rows;
            for (persistence::AgentProfileRecord &record : persistence::agentProfiles(*store)) {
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
                m_createdAt[record.id] = record.createdAt;
            }
            publish(std::move(next));
            done.finish();
        });
    return done.future();
}

QFuture<void> AgentsController::save(const agents::AgentProfile &profile) {
    agents::AgentProfile stored = profile;
    stored.name = std::string(core::text::trimmed(profile.name));
    if (std::ranges::find(stored.allowedTools, "web_fetch") == stored.allowedTools.end()) {
        stored.preApprovedWebHosts.clear();
    }
    const auto known = m_createdAt.find(stored.id);
    const core::Date createdAt = known != m_createdAt.end() ? known->second : core::now();
    return writeThenReload([stored, createdAt](persistence::ZorvaStore &store) {
        storeAgentProfile(store, stored, AgentProfileExtras::of(stored), createdAt);
    });
}

QFuture<void> AgentsController::deleteProfile(const agents::AgentProfile &profile) {
    QFuture<void> removed = writeSerially([id = profile.id](persistence::ZorvaStore &store) {
        persistence::deleteAgentProfile(store, id);
        persistence::removeSetting(store, AgentProfileExtras::key(id));
    });
    const Completion<void> done;
    continueAgentsStep(std::move(removed), *this, done,
                       [this, id = profile.id](const Completion<void> &gone) {
                           m_createdAt.erase(id);
                           continueAgentsStep(reloadProfiles(), *this, gone,
                                              [](const Completion<void> &last) { last.finish(); });
                       });
    return done.future();
}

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

std::optional<core::ModelRef> AgentsController::preferredModel() const {
    const ModelLibrary &library = m_app.library();
    for (auto list : {recentModels(library), favoriteModels(library), selectable(library)}) {
        for (const core::ModelInfo &model : list) {
            if (model.capabilities.contains(core::Capability::tools) &&
                !availability(library, model.ref)) {
                return model.ref;
            }
        }
    }
    return defaultModel(library);
}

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
    return writeSerially([key = std::string(flag)](persistence::ZorvaStore &store) {
        persistence::setSetting(store, key, true);
    });
}

QFuture<void> AgentsController::storeSeeded(std::vector<agents::AgentProfile> seeded,
                                            std::string_view flag) {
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
                    if (seeded.value_or(false)) {
                        done.finish();
                        return;
                    }
                    QFuture<void> next;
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
            const auto model = seeded.value_or(false) ? std::nullopt : preferredModel();
            if (!model) {
                done.finish();
                return;
            }
            std::vector<agents::AgentProfile> seededProfiles;
            agents::AgentProfile researcher = AgentStarters::researcher(*model);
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

} // namespace zorva::ui
