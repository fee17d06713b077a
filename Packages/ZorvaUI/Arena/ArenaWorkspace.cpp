/*
 * Keeps the arena's page path, draft and current comparison, and emits changed() with the part
 * that was altered. A run starts a controller from the draft, and only a successful start stores
 * the contenders, replaces the live comparison and opens its page. Restoring and reusing both
 * build a new draft and hand it to setDraft(), so listeners hear of it in the same way as of an
 * edit. Reads and writes of settings go through the job scope and capture the store itself.
 */
#include "ZorvaUI/Arena/ArenaWorkspace.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/FutureJob.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <utility>

namespace zorva::ui {

// The holder is taken by reference, so the workspace made here lands in the application model and
// later calls find it there.
ArenaWorkspace &ArenaWorkspace::shared(AppModel &app) {
    std::shared_ptr<ArenaWorkspace> &held = app.arenaWorkspaceHolder();
    if (!held) {
        held = std::make_shared<ArenaWorkspace>(app);
    }
    return *held;
}

ArenaWorkspace::ArenaWorkspace(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_jobs(std::make_unique<RunnerScope>(*this, app.runner())) {}

ArenaWorkspace::~ArenaWorkspace() = default;

void ArenaWorkspace::setPath(std::vector<ArenaRoute> path) {
    // Setting an equal path emits nothing, so a listener that writes the same path back does not
    // cause another round of signals.
    if (path == m_path) {
        return;
    }
    m_path = std::move(path);
    Q_EMIT changed(ArenaWorkspaceChange::path);
}

// Works on a copy, because setPath() compares the new path with the old one; appending to m_path
// directly would make the two equal and lose the signal.
void ArenaWorkspace::push(ArenaRoute route) {
    auto path = m_path;
    path.push_back(std::move(route));
    setPath(std::move(path));
}

void ArenaWorkspace::setLive(std::shared_ptr<ArenaController> live) {
    // After the swap the parameter holds the previous controller, which is therefore not released
    // before the listeners of changed() have run.
    std::swap(m_live, live);
    Q_EMIT changed(ArenaWorkspaceChange::live);
}

void ArenaWorkspace::setDraft(ArenaDraft draft) {
    if (draft == m_draft) {
        return;
    }
    m_draft = std::move(draft);
    Q_EMIT changed(ArenaWorkspaceChange::draft);
}

void ArenaWorkspace::setRestored(bool restored) {
    if (restored == m_restored) {
        return;
    }
    m_restored = restored;
    Q_EMIT changed(ArenaWorkspaceChange::restored);
}

QFuture<void> ArenaWorkspace::run() {
    const Completion<void> done;
    auto controller = ArenaController::make(ArenaController::Services{
        .store = m_app.sharedStore(),
        .library = &m_app.library(),
        .orchestrator = m_app.orchestrator(),
        .runs = &m_app.arenaRuns(),
        .clock = {},
    });
    if (m_live) {
        // It stays the live one until the new run has started.
        m_live->stopAll();
    }
    // This is a reference to the member, not a snapshot. The continuation below copies the
    // competitors, so edits made while the start is pending do not change which ones get stored.
    const ArenaDraft &draft = m_draft;
    auto started =
        controller->start(std::string(core::text::trimmed(draft.prompt)), draft.system,
                          draft.parameters, draft.blind, draft.templateID, draft.competitors);
    // The captured pointer keeps the new controller alive until the start has ended, since m_live
    // does not hold it yet.
    afterFinish(started, *this,
                [this, controller, competitors = draft.competitors, done](QFuture<bool> result) {
                    // A future can end without a result, and that counts as a failed start; the
                    // count is checked first so that result() is not asked for a missing value.
                    const bool succeeded = result.resultCount() > 0 && result.result();
                    if (!succeeded) {
                        const auto &failure = controller->state().failure;
                        m_app.setToast(design::Toast(
                            failure ? QString::fromStdString(failure->message())
                                    : QStringLiteral("The comparison could not be started."),
                            design::Toast::Kind::error));
                        done.finish();
                        return;
                    }
                    std::vector<std::string> ids;
                    ids.reserve(competitors.size());
                    for (const auto &ref : competitors) {
                        ids.push_back(ref.id());
                    }
                    // Written only after a successful start, so a failed one leaves the previously
                    // stored contenders for the next restore.
                    m_jobs->write([store = m_app.sharedStore(), ids = std::move(ids)] {
                        persistence::setSetting(*store, lastCompetitorsKey, ids);
                    });
                    // The controller is set before the route is pushed, so a listener that opens
                    // the live page on the path change already finds the new comparison.
                    setLive(controller);
                    push(ArenaRoute::live());
                    done.finish();
                });
    return done.future();
}

// Fields not assigned here keep the value they have in the given draft. Models that fail the check
// are dropped silently, so the result may have fewer competitors than the record, or none.
ArenaDraft ArenaWorkspace::reused(ArenaDraft draft, const persistence::ArenaSessionRecord &record,
                                  const std::vector<core::ModelRef> &models,
                                  const Usable &available) {
    draft.prompt = record.prompt;
    draft.system = record.system;
    draft.blind = record.blind;
    draft.parameters = record.parameters;
    // A record without an output limit gets the default, so a reused draft has one in every case.
    if (!draft.parameters.maxOutputTokens) {
        draft.parameters.maxOutputTokens = ArenaDraft::defaultMaxOutputTokens;
    }
    draft.templateID = record.templateID;
    // Only the template's ID is taken from the record; a name left from the old draft could belong
    // to a different template.
    draft.templateName.reset();
    draft.competitors.clear();
    for (const auto &model : models) {
        if (available(model)) {
            draft.competitors.push_back(model);
        }
    }
    return draft;
}

void ArenaWorkspace::reuse(const persistence::ArenaSessionRecord &record,
                           const std::vector<core::ModelRef> &models) {
    const ModelLibrary &library = m_app.library();
    // availability() yields a value when something stands against using the model, so an absent
    // one means usable.
    setDraft(reused(m_draft, record, models, [&library](const core::ModelRef &ref) {
        return !availability(library, ref).has_value();
    }));
    // The empty path is the setup form, shown once the draft is refilled.
    setPath({});
}

std::vector<core::ModelRef>
ArenaWorkspace::restoredCompetitors(const std::vector<std::string> &stored, const Usable &usable) {
    std::vector<core::ModelRef> result;
    for (const auto &text : stored) {
        if (auto ref = core::ModelRef::fromID(text); ref && usable(*ref)) {
            result.push_back(std::move(*ref));
        }
    }
    return result;
}

void ArenaWorkspace::restore() {
    if (m_restored) {
        return;
    }
    // Before the read, so that a failed read or a second showing never restores again.
    setRestored(true);
    m_jobs->run<std::vector<std::string>>(
        [store = m_app.sharedStore()](std::stop_token) {
            return persistence::readableSetting<std::vector<std::string>>(*store,
                                                                          lastCompetitorsKey)
                .value_or(std::vector<std::string>{});
        },
        [this](JobResult<std::vector<std::string>> &result) {
            // A failed read becomes an empty list, which leaves the draft as it is.
            applyRestore(result.value ? *result.value : std::vector<std::string>{});
        });
}

void ArenaWorkspace::applyRestore(const std::vector<std::string> &stored) {
    // Checked when the read arrives rather than when it starts, so contenders picked in the
    // meantime are not overwritten.
    if (!m_draft.competitors.empty()) {
        return;
    }
    const ModelLibrary &library = m_app.library();
    auto competitors = restoredCompetitors(stored, [&library](const core::ModelRef &ref) {
        // Stricter than reuse(): the library must also know the model.
        return info(library, ref).has_value() && !availability(library, ref).has_value();
    });
    if (competitors.empty()) {
        return;
    }
    // Only the competitors are replaced, so a prompt typed while the read was running survives.
    auto draft = m_draft;
    draft.competitors = std::move(competitors);
    setDraft(std::move(draft));
}

QFuture<std::optional<double>> ArenaWorkspace::loadBudget() {
    return runAsFuture<std::optional<double>>(*m_jobs, [store = m_app.sharedStore()] {
        return persistence::readableSetting<double>(*store, runBudgetKey);
    });
}

void ArenaWorkspace::saveBudget(std::optional<double> budgetUSD) {
    // An absent budget is passed on as it is, which is how the setting gets removed.
    m_jobs->write([store = m_app.sharedStore(), budgetUSD] {
        persistence::setSetting(*store, runBudgetKey, budgetUSD);
    });
}

} // namespace zorva::ui
