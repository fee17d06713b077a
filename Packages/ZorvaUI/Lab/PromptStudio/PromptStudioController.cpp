/*
 * Keeps the prompt studio's lists current and starts its writes. While it observes, a change in
 * the store leads to a background read of both lists, and apply() merges the result into the state
 * and reports the parts that differ in one signal. A manual load takes the same path once.
 * Creating and deleting leave the state alone: they write through the application's jobs, and the
 * lists catch up through the observed store change. Those jobs may outlast the controller, so
 * their callbacks capture the AppModel and not this.
 */
#include "ZorvaUI/Lab/PromptStudio/PromptStudioController.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/Completion.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shared/StreamObserver.hpp"

#include <QPointer>

#include <utility>

namespace zorva::ui {

// What one load read: a list that failed to read is absent, with the failure's message.
struct PromptStudioController::Loaded {
    // An empty vector means the read went well and found nothing; only an absent value means that
    // the list was not read.
    std::optional<std::vector<persistence::PromptTemplateRecord>> templates;
    std::optional<std::vector<persistence::PresetRecord>> presets;
    std::optional<QString> error;
};

namespace {

// Both lists one after the other; the presets are not read once the templates failed.
auto readStudioLists(std::shared_ptr<persistence::ZorvaStore> store) {
    // The closure shares ownership of the store, which keeps it alive during the read. The stop
    // token is ignored, so a read once begun runs to its end.
    return [store = std::move(store)](std::stop_token) {
        PromptStudioController::Loaded loaded;
        try {
            loaded.templates = persistence::templates(*store);
            loaded.presets = persistence::presets(*store);
        } catch (...) {
            // The failure travels as data instead of an exception, so templates read before the
            // presets failed still reach apply().
            loaded.error = wrappedMessage(std::current_exception());
        }
        return loaded;
    };
}

} // namespace

PromptStudioController::PromptStudioController(AppModel &app, QObject *parent)
    : QObject(parent)
    , m_app(app) {}

PromptStudioController::~PromptStudioController() {
    // The observation's callbacks use this, so it ends first, while the members are still there.
    m_observation.reset();
}

void PromptStudioController::setTab(PromptStudioState::Tab tab) {
    if (m_state.tab != tab) {
        m_state.tab = tab;
        Q_EMIT changed(PromptStudioChange::tab);
    }
}

void PromptStudioController::observe() {
    // Calling this during an observation replaces the old scope with a new one. The scope lives on
    // the heap under m_observation, which keeps the reference captured below valid as long as the
    // observation lasts.
    m_observation = std::make_unique<RunnerScope>(*this, m_app.runner());
    RunnerScope &scope = *m_observation;
    // The optional lets the stream be created inside the try and used after it.
    std::optional<core::AsyncStream<persistence::StoreChange>> changes;
    try {
        changes.emplace(m_app.store().changes(persistence::tableGroups::promptStudio()));
    } catch (...) {
        // The store cannot be observed: nothing shows until the page comes on screen again.
        return;
    }
    observeStream(scope, std::move(*changes), [this, &scope](persistence::StoreChange) {
        // The handler returns before the read is done. Its future completes only after apply(), so
        // observed loads do not overlap and an older result cannot land on top of a newer one.
        const Completion<void> done;
        scope.run<Loaded>(readStudioLists(m_app.sharedStore()),
                          [this, done](JobResult<Loaded> &result) {
                              // The reader turns a failed read into Loaded::error, so finish() is
                              // reached then as well and the observation goes on.
                              apply(std::move(result.get()));
                              done.finish();
                          });
        return done.future();
    });
}

void PromptStudioController::stopObserving() {
    m_observation.reset();
}

void PromptStudioController::load() {
    m_app.jobs().runFor<Loaded>(
        *this, readStudioLists(m_app.sharedStore()),
        [this](JobResult<Loaded> &result) { apply(std::move(result.get())); });
}

// Counts the load even if nothing differs. If the templates changed and the presets failed to read
// for the first time, the old presets stay and the signal carries templates and error, 2 | 8 = 10.
void PromptStudioController::apply(Loaded loaded) {
    ++m_loads;
    PromptStudioChanges changes;
    // An absent list must not wipe the one on show. The first load counts as a change even when
    // its list is empty, because the state held no value before.
    if (loaded.templates && m_state.templates != loaded.templates) {
        m_state.templates = std::move(loaded.templates);
        changes |= PromptStudioChange::templates;
    }
    if (loaded.presets && m_state.presets != loaded.presets) {
        m_state.presets = std::move(loaded.presets);
        changes |= PromptStudioChange::presets;
    }
    // Compared without a test for presence: an absent error means both reads succeeded and has to
    // clear the old message.
    if (m_state.error != loaded.error) {
        m_state.error = std::move(loaded.error);
        changes |= PromptStudioChange::error;
    }
    if (changes) {
        Q_EMIT changed(changes);
    }
}

// A name of blanks only becomes "Untitled template", and " Greeting " becomes "Greeting". The
// template is stored even if the context dies in the meantime; just the opening is skipped.
void PromptStudioController::create(const std::string &newName, QObject &openContext, Open onOpen) {
    std::string name(core::text::trimmed(newName));
    if (name.empty()) {
        name = "Untitled template";
    }
    AppModel &app = m_app;
    app.jobs().run<persistence::PromptTemplateRecord>(
        [store = app.sharedStore(), name = std::move(name)](std::stop_token) {
            return persistence::saveTemplate(*store, std::nullopt, name, {}, {}, {},
                                             std::string("Created"), core::now());
        },
        [&app, context = QPointer<QObject>(&openContext),
         onOpen = std::move(onOpen)](JobResult<persistence::PromptTemplateRecord> &result) {
            try {
                const auto &record = result.get();
                // Opening has to wait for the save because the id is taken from the record it
                // returns. An exception from onOpen also ends in the error toast.
                if (context && onOpen) {
                    onOpen(record.id);
                }
            } catch (...) {
                show(app, wrappedMessage(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

namespace {

// The job's lambda is not mutable, so Delete must be callable as const. The lists are not edited
// here, which leaves a record on show if its deletion fails.
template <class Delete>
void removeStudioRecord(AppModel &app, Delete erase, QString done) {
    app.jobs().run<bool>(
        [store = app.sharedStore(), erase = std::move(erase)](std::stop_token) {
            erase(*store);
            return true;
        },
        [&app, done = std::move(done)](JobResult<bool> &result) {
            try {
                static_cast<void>(result.get());
                show(app, done, design::Toast::Kind::success);
            } catch (...) {
                show(app, wrappedMessage(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

} // namespace

void PromptStudioController::remove(const persistence::PromptTemplateRecord &record) {
    // The id is copied because the record may be an element of m_state.templates, which a reload
    // can replace before the job runs.
    removeStudioRecord(
        m_app,
        [id = record.id](const persistence::ZorvaStore &store) {
            persistence::deleteTemplate(store, id);
        },
        QStringLiteral("Template deleted"));
}

void PromptStudioController::remove(const persistence::PresetRecord &record) {
    // As with templates, the job keeps its own id and no reference into m_state.presets.
    removeStudioRecord(
        m_app,
        [id = record.id](const persistence::ZorvaStore &store) {
            persistence::deletePreset(store, id);
        },
        QStringLiteral("Preset deleted"));
}

} // namespace zorva::ui
