/*
 * Keeps the stored benchmark records current while the page is shown and turns the page's actions
 * into background jobs. appear() opens a RunnerScope and follows the benchmark table; a read job
 * loads and decodes the records, then hands them to apply() or its error to fail(). Deleting,
 * clearing and saving a probe only write to the store, so their effect reaches the list through
 * that observation. Jobs that may outlive the page capture the AppModel, the store or m_link
 * instead of the controller. The on-device run lives in m_local, whose signals adjust the chosen
 * prompt set and the title count here.
 */
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksPageController.hpp"

#include "ZorvaCore/Domain/Capability.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaLocal/CompatibilityEngine/DeviceFacts.hpp"
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaPersistence/Benchmarks/BenchmarkStore.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/BenchmarksLabContent.hpp"
#include "ZorvaUI/Lab/BenchmarksLab/LocalBenchmarkController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/LocalModels/LocalModels.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <algorithm>
#include <utility>

namespace zorva::ui {
namespace {

using local::LocalBenchmark;

// Wrapping first gives toasts and the history error one source of text, whatever type was thrown.
QString messageOf(std::exception_ptr failure) {
    return QString::fromStdString(core::ZorvaError::wrap(failure).message());
}

} // namespace

std::vector<LocalBenchmark::PromptSet> availableSets(const local::LocalModelCard *card) {
    // The null test has to come first, because the search reads through `card`. No card therefore
    // gives the same three sets as a card without vision.
    const bool vision =
        card != nullptr &&
        std::ranges::find(card->capabilities, core::Capability::vision) != card->capabilities.end();
    std::vector<LocalBenchmark::PromptSet> sets{LocalBenchmark::PromptSet::general,
                                                LocalBenchmark::PromptSet::reasoning,
                                                LocalBenchmark::PromptSet::coding};
    if (vision) {
        sets.push_back(LocalBenchmark::PromptSet::vision);
    }
    return sets;
}

std::vector<BenchmarkEntry> benchmarkEntries(std::vector<persistence::BenchmarkRecord> records) {
    std::vector<BenchmarkEntry> entries;
    entries.reserve(records.size());
    for (auto &record : records) {
        // The notes are decoded before the record is moved on the next line; in the other order
        // the decoder would read a moved-from string.
        auto notes = BenchmarkNotes::decode(record.notes);
        entries.push_back(BenchmarkEntry{std::move(record), std::move(notes)});
    }
    return entries;
}

BenchmarksPageController::BenchmarksPageController(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_local(new LocalBenchmarkController(this)) {
    // m_link already exists here, since its default member initialiser runs before the constructor
    // body.
    m_link->controller = this;
    // Fills the title count for the initial set, which no promptSet signal would announce.
    countPrompts();
    connect(m_local, &LocalBenchmarkController::changed, this, [this](LocalBenchmarkChanges what) {
        // keepSetAvailable() may call setPromptSet(), which emits `changed` again from inside this
        // handler. That nested call carries the promptSet flag and recounts the prompts, so a
        // model change needs no count of its own.
        if (what.testFlag(LocalBenchmarkChange::modelID)) {
            keepSetAvailable();
        }
        if (what.testFlag(LocalBenchmarkChange::promptSet)) {
            countPrompts();
        }
        // promptCount() switches its source when a run starts or ends, so the page must be told
        // even though titlePromptCount itself has not changed.
        if (what.testFlag(LocalBenchmarkChange::isRunning) ||
            what.testFlag(LocalBenchmarkChange::promptCount)) {
            Q_EMIT changed(BenchmarksPageChange::titlePromptCount);
        }
    });
}

BenchmarksPageController::~BenchmarksPageController() {
    // Export completions still queued test this pointer and skip the page once it is null.
    m_link->controller = nullptr;
    // The observation's callbacks capture `this`, so the scope is ended while the other members
    // are still alive.
    m_observation.reset();
}

std::vector<LocalBenchmark::PromptSet> BenchmarksPageController::availableSets() const {
    const auto &modelID = m_local->state().modelID;
    const local::LocalModelCard *card = nullptr;
    // A chosen model that is no longer in the installed list leaves `card` null and so falls back
    // to the three basic sets.
    if (modelID) {
        const auto &installed = m_app.local().installed();
        const auto found = std::ranges::find_if(
            installed, [&](const local::InstalledModel &model) { return model.id() == *modelID; });
        if (found != installed.end()) {
            card = &found->card;
        }
    }
    // The qualification is required: unqualified, the name would find this member function, which
    // takes no argument, and hide the free function.
    return ui::availableSets(card);
}

std::int64_t BenchmarksPageController::promptCount() const {
    const auto &local = m_local->state();
    // The set can be changed during a run. If a run of 5 prompts is going and a set of 8 is
    // picked, this stays at 5 until isRunning falls, then gives 8.
    return local.isRunning ? local.promptCount : m_state.titlePromptCount;
}

void BenchmarksPageController::appear() {
    // An earlier choice is kept when the page reappears. Setting a model here goes through the
    // `changed` handler, so the prompt set is checked against it before the observation starts.
    if (!m_local->state().modelID) {
        const auto &installed = m_app.local().installed();
        if (!installed.empty()) {
            m_local->setModelID(installed.front().id());
        }
    }
    // Replaces the scope of an earlier appear(), which ends its observation and leaves one at a
    // time.
    m_observation = std::make_unique<RunnerScope>(*this, m_app.runner());
    RunnerScope &scope = *m_observation;
    // The stream is created inside the try block but consumed after it, hence the optional.
    std::optional<core::AsyncStream<persistence::StoreChange>> changes;
    try {
        changes.emplace(m_app.store().changes({persistence::ZorvaTable::benchmark}));
    } catch (...) {
        // Without an observation the records stay as they are until the page appears again.
        return;
    }
    observeStream(scope, std::move(*changes), [this, &scope](persistence::StoreChange) {
        // The future returned below tells the observer when this read is over, which is how reads
        // are kept to one at a time.
        const Completion<void> done;
        scope.run<std::vector<BenchmarkEntry>>(
            [store = m_app.sharedStore()](std::stop_token) {
                // Notes are decoded inside the job as well, so the completion only has to compare
                // and store finished entries. The captured shared store stays alive for as long as
                // the job needs it.
                return benchmarkEntries(persistence::benchmarks(*store, std::nullopt));
            },
            [this, done](JobResult<std::vector<BenchmarkEntry>> &result) {
                // get() rethrows what the job threw, so a failed read ends in fail() and the
                // earlier records stay.
                try {
                    apply(std::move(result.get()));
                } catch (...) {
                    fail(messageOf(std::current_exception()));
                }
                // Must be reached after success and failure alike, otherwise the future stays
                // pending and the observer keeps waiting on this read.
                done.finish();
            });
        return done.future();
    });
}

void BenchmarksPageController::disappear() {
    m_observation.reset();
}

template <class T>
void BenchmarksPageController::assign(T &field, T value, BenchmarksPageChange change) {
    // Setting an equal value emits nothing, which keeps a view that writes back what it was just
    // told from causing a loop. The field is stored before the signal, so a slot reading state()
    // sees the new value.
    if (field != value) {
        field = std::move(value);
        Q_EMIT changed(change);
    }
}

void BenchmarksPageController::setProbeModel(std::optional<core::ModelRef> model) {
    assign(m_state.probeModel, std::move(model), BenchmarksPageChange::probeModel);
}

void BenchmarksPageController::setShowPicker(bool shown) {
    assign(m_state.showPicker, shown, BenchmarksPageChange::showPicker);
}

void BenchmarksPageController::setConfirmClear(bool shown) {
    assign(m_state.confirmClear, shown, BenchmarksPageChange::confirmClear);
}

void BenchmarksPageController::setShowAllCatalogue(bool shown) {
    assign(m_state.showAllCatalogue, shown, BenchmarksPageChange::showAllCatalogue);
}

void BenchmarksPageController::setExported(std::optional<ExportedFile> file) {
    assign(m_state.exported, std::move(file), BenchmarksPageChange::exported);
}

void BenchmarksPageController::delete_(const std::string &id) {
    AppModel &app = m_app;
    // The id is copied into the job because the caller's reference may be gone when it runs.
    // Success shows nothing here: the row disappears when the table observation reads again. The
    // completion uses only the app, so a failure is shown even after the page has gone.
    app.jobs().runSerially<bool>(
        [store = app.sharedStore(), id](std::stop_token) {
            persistence::deleteBenchmark(*store, id);
            return true;
        },
        [&app](JobResult<bool> &result) {
            try {
                (void)result.get();
            } catch (...) {
                show(app, messageOf(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

void BenchmarksPageController::clear() {
    AppModel &app = m_app;
    app.jobs().runSerially<std::int64_t>(
        [store = app.sharedStore()](std::stop_token) {
            return persistence::deleteAllBenchmarks(*store);
        },
        [&app](JobResult<std::int64_t> &result) {
            try {
                // The number comes from the delete itself, not from the records on the page, which
                // may lag behind the table. If get() throws, the error toast below is shown
                // instead.
                show(app, benchmarkClearedText(result.get()), design::Toast::Kind::success);
            } catch (...) {
                show(app, messageOf(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

namespace {

// What an export came to: the file, or the failure and whether the records were read.
struct BenchmarkExportOutcome {
    std::optional<ExportedFile> file;
    std::exception_ptr failure;
    bool wasRead = false;
};

} // namespace

void BenchmarksPageController::export_(persistence::ExportFormat format) {
    AppModel &app = m_app;
    app.jobs().run<BenchmarkExportOutcome>(
        [store = app.sharedStore(), format](std::stop_token) {
            // Failures are stored in the outcome instead of being thrown, because the completion
            // must know which step failed. A failed read returns with wasRead false; a failed
            // write returns with wasRead true and no file.
            BenchmarkExportOutcome outcome;
            std::string text;
            try {
                text = persistence::exportBenchmarks(*store, format);
            } catch (...) {
                outcome.failure = std::current_exception();
                return outcome;
            }
            outcome.wasRead = true;
            try {
                outcome.file = ExportedFile::write(text, "zorva-benchmarks",
                                                   persistence::fileExtension(format));
            } catch (...) {
                outcome.failure = std::current_exception();
            }
            return outcome;
        },
        [&app, link = m_link](JobResult<BenchmarkExportOutcome> &result) {
            BenchmarkExportOutcome outcome;
            try {
                outcome = std::move(result.get());
            } catch (...) {
                // A job that itself failed counts as not read, since wasRead keeps its default of
                // false.
                outcome.failure = std::current_exception();
            }
            auto *controller = link->controller;
            // The toast appears with or without a page. After a failed read `exported` keeps its
            // earlier value; after a failed write it is cleared.
            if (outcome.failure) {
                show(app, messageOf(outcome.failure), design::Toast::Kind::error);
                // A file that could not be written leaves nothing to share.
                if (controller != nullptr && outcome.wasRead) {
                    controller->setExported(std::nullopt);
                }
                return;
            }
            if (controller != nullptr) {
                controller->setExported(std::move(outcome.file));
            }
        });
}

void BenchmarksPageController::runProbe() {
    if (!m_state.probeModel) {
        return;
    }
    // One probe controller is made and reused, so the signal is connected once and each finished
    // probe is saved once by this handler.
    if (m_probe == nullptr) {
        m_probe = new LabRunController(m_app, this);
        connect(m_probe, &LabRunController::changed, this, [this](LabRunChanges what) {
            if (!what.testFlag(LabRunChange::phase)) {
                return;
            }
            // The save is queued before the page is told, and it works on a copy of the run's
            // state, so a slot that starts another probe cannot alter what is saved.
            if (m_probe->state().phase == LabRunPhase::done) {
                saveProbe();
            }
            Q_EMIT changed(BenchmarksPageChange::probe);
        });
        // Announces that probe() is no longer null before the first run begins, so a view can
        // attach to it in time to see every phase.
        Q_EMIT changed(BenchmarksPageChange::probe);
    }
    core::GenerationParameters parameters;
    // The prompt asks for one word, so a small cap is enough and keeps a talkative model from
    // prolonging the probe.
    parameters.maxOutputTokens = 16;
    m_probe->run(*m_state.probeModel, std::string(), "Reply with the single word OK.", parameters,
                 persistence::UsageOrigin::benchmark);
}

void BenchmarksPageController::saveProbe() {
    // This method is public and may be called at any moment, so it checks for itself that a
    // finished run with a model exists.
    if (m_probe == nullptr || !m_probe->state().model ||
        m_probe->state().phase != LabRunPhase::done) {
        return;
    }
    // The run and device are copied now, while the thermal level, date and id are taken when the
    // job executes. Each call that passes the check above uses a new id, so calling twice for one
    // run stores two records.
    m_app.jobs().runSerially<bool>(
        [store = m_app.sharedStore(), run = m_probe->state(),
         device = m_app.local().device()](std::stop_token) {
            const auto record =
                benchmarkProbeRecord(run, device, local::currentThermalLevel(), core::now(),
                                     core::UUID::random().uuidString());
            // A run that yields no record is not an error: nothing is written and the job still
            // succeeds.
            if (record) {
                persistence::saveBenchmark(*store, *record);
            }
            return true;
        },
        [](JobResult<bool> &result) {
            try {
                (void)result.get();
            } catch (...) {
                // A failed save is dropped: the measurements stay in the result view.
            }
        });
}

void BenchmarksPageController::apply(std::vector<BenchmarkEntry> records) {
    // Both changes are gathered into one signal, so a slot never sees new records beside an old
    // error.
    BenchmarksPageChanges changes;
    // An absent list differs from an empty one, so the first successful read of an empty table is
    // announced and moves the page from "not read yet" to "no records".
    if (m_state.records != records) {
        m_state.records = std::move(records);
        changes |= BenchmarksPageChange::records;
    }
    if (m_state.historyError) {
        m_state.historyError.reset();
        changes |= BenchmarksPageChange::historyError;
    }
    if (changes) {
        Q_EMIT changed(changes);
    }
}

void BenchmarksPageController::fail(const QString &message) {
    // The records are left untouched. The same message twice in a row emits only once.
    if (m_state.historyError != message) {
        m_state.historyError = message;
        Q_EMIT changed(BenchmarksPageChange::historyError);
    }
}

// The vision prompts draw their images, so the count is taken once per set.
void BenchmarksPageController::countPrompts() {
    const auto count =
        static_cast<std::int64_t>(LocalBenchmark::promptsFor(m_local->state().promptSet).size());
    assign(m_state.titlePromptCount, count, BenchmarksPageChange::titlePromptCount);
}

void BenchmarksPageController::keepSetAvailable() {
    const auto sets = availableSets();
    // With the vision set chosen, switching to a model without vision lands on the general set.
    // That set is in every list availableSets() returns, so the correction settles in one step.
    if (std::ranges::find(sets, m_local->state().promptSet) == sets.end()) {
        m_local->setPromptSet(LocalBenchmark::PromptSet::general);
    }
}

} // namespace zorva::ui
