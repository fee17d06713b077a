/*
 * Holds the editable state of one prompt template and carries out its loading, saving, deletion
 * and trial runs. load fetches the record and then settles on a model; the setters change the
 * state and signal what changed through flags. Store work goes to the app's jobs, and their
 * callbacks bring results back as state changes and toasts. Saving and deleting keep only a
 * guarded pointer to the editor, so their outcome is still reported when the editor has gone.
 */
#include "ZorvaUI/Lab/PromptStudio/TemplateEditorController.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QPointer>

#include <utility>

namespace zorva::ui {
namespace {

// What opening the page reads: the template (absent when missing or unreadable) and the
// remembered model's text.
struct TemplateEditorRead {
    std::optional<persistence::PromptTemplateRecord> record;
    // Stays plain text until chooseModel has parsed it and checked it against the library.
    std::optional<std::string> remembered;
};

} // namespace

TemplateEditorController::TemplateEditorController(AppModel &app, std::string templateID,
                                                   QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_templateID(std::move(templateID)) {}

// Defined here, where the LabRunController held by m_run is a complete type.
TemplateEditorController::~TemplateEditorController() = default;

// An empty set sends nothing, which start relies on when it has no new run object to announce.
void TemplateEditorController::emitChanged(TemplateEditorChanges changes) {
    if (changes) {
        Q_EMIT changed(changes);
    }
}

// Takes effect once: a record already held, a template already found missing or a read in progress
// each make it return. A missing template is therefore not looked up again.
void TemplateEditorController::load() {
    if (m_state.record || m_state.missing || m_loading) {
        return;
    }
    m_loading = true;
    // The work copies the store and the id instead of using this, leaving all access to the
    // controller's state to the result handler.
    m_app.jobs().runFor<TemplateEditorRead>(
        *this,
        [store = m_app.sharedStore(), id = m_templateID](std::stop_token) {
            TemplateEditorRead read;
            try {
                read.record = persistence::promptTemplate(*store, id);
            } catch (...) {
                // Unreadable counts as missing.
            }
            read.remembered =
                persistence::readableSetting<std::string>(*store, promptStudioModelKey);
            return read;
        },
        [this](JobResult<TemplateEditorRead> &result) {
            m_loading = false;
            auto &read = result.get();
            if (read.record) {
                apply(*read.record);
            } else {
                m_state.missing = true;
                emitChanged(TemplateEditorChange::missing);
            }
            // Runs for a missing template too, and after apply, so listeners hear of the fields
            // before the model.
            chooseModel(std::move(read.remembered));
        });
}

// A model already in the state, such as one picked while the read was running, wins over the
// remembered one, and that wins over the library's default. If none is found the model stays unset
// and start does nothing.
void TemplateEditorController::chooseModel(std::optional<std::string> remembered) {
    if (m_state.model) {
        return;
    }
    const ModelLibrary &library = m_app.library();
    std::optional<core::ModelRef> chosen;
    if (remembered) {
        // The remembered id counts only if it parses, availability returns nothing against it and
        // the library has information on it. Note the inverted test: an empty availability result
        // is what lets the model through.
        if (auto ref = core::ModelRef::fromID(*remembered);
            ref && !availability(library, *ref) && info(library, *ref)) {
            chosen = std::move(ref);
        }
    }
    if (!chosen) {
        chosen = defaultModel(library);
    }
    if (chosen) {
        m_state.model = std::move(chosen);
        emitChanged(TemplateEditorChange::model);
    }
}

void TemplateEditorController::apply(const persistence::PromptTemplateRecord &record) {
    applyRecord(m_state, record);
    // One signal carries all three flags, so listeners do not react to the new record before the
    // fields match it.
    emitChanged(TemplateEditorChange::record | TemplateEditorChange::fields |
                TemplateEditorChange::note);
}

// Like the other setters, it compares first, so a view that writes back the text it was just given
// causes no further signal and no loop.
void TemplateEditorController::setName(std::string name) {
    if (m_state.name != name) {
        m_state.name = std::move(name);
        emitChanged(TemplateEditorChange::fields);
    }
}

void TemplateEditorController::setSystem(std::string system) {
    if (m_state.system != system) {
        m_state.system = std::move(system);
        emitChanged(TemplateEditorChange::fields);
    }
}

void TemplateEditorController::setUser(std::string user) {
    if (m_state.user != user) {
        m_state.user = std::move(user);
        emitChanged(TemplateEditorChange::fields);
    }
}

void TemplateEditorController::setParameters(core::GenerationParameters parameters) {
    if (!(m_state.parameters == parameters)) {
        m_state.parameters = std::move(parameters);
        emitChanged(TemplateEditorChange::fields);
    }
}

// The note has a flag of its own, so typing in it is not reported as a change to the template's
// fields.
void TemplateEditorController::setNote(std::string note) {
    if (m_state.note != note) {
        m_state.note = std::move(note);
        emitChanged(TemplateEditorChange::note);
    }
}

void TemplateEditorController::setValue(const std::string &name, std::string value) {
    // The helper edits a copy, and comparing that with the state shows whether anything really
    // changed. The ui:: prefix is needed because this method hides the free function of the same
    // name.
    auto values = m_state.values;
    ui::setValue(values, name, value);
    if (values != m_state.values) {
        m_state.values = std::move(values);
        emitChanged(TemplateEditorChange::values);
    }
}

// Ignores a press before the template is loaded or while a save is under way. isSaving stays set
// until the callback, which clears it on success and on failure alike.
void TemplateEditorController::save() {
    if (m_state.isSaving || !m_state.record) {
        return;
    }
    m_state.isSaving = true;
    emitChanged(TemplateEditorChange::saving);
    // Copied into both steps: the order their arguments are made in is unspecified.
    const TemplateSaveSnapshot pressed = saveSnapshot(m_state);
    // A name of spaces alone trims to nothing and is saved as "Untitled template".
    std::string name(core::text::trimmed(pressed.name));
    if (name.empty()) {
        name = "Untitled template";
    }
    // A blank note is stored as absent and not as an empty string.
    std::optional<std::string> note(core::text::trimmed(pressed.note));
    if (note->empty()) {
        note.reset();
    }
    AppModel &app = m_app;
    app.jobs().run<persistence::PromptTemplateRecord>(
        [store = app.sharedStore(), id = m_templateID, name = std::move(name),
         system = pressed.system, user = pressed.user, parameters = pressed.parameters,
         note = std::move(note)](std::stop_token) {
            return persistence::saveTemplate(*store, id, name, system, user, parameters, note,
                                             core::now());
        },
        [&app, editor = QPointer<TemplateEditorController>(this),
         pressed](JobResult<persistence::PromptTemplateRecord> &result) {
            try {
                const auto &saved = result.get();
                show(app,
                     QStringLiteral("Saved as version ") + QString::number(saved.currentVersion),
                     design::Toast::Kind::success);
                // The toast needs only the app, but the state can be updated only if the editor
                // still exists.
                if (editor) {
                    // applySaved gets the text as it was sent along with the current state,
                    // because the fields may have been edited while the job ran.
                    applySaved(editor->m_state, pressed, saved);
                    editor->m_state.isSaving = false;
                    editor->emitChanged(TemplateEditorChange::record |
                                        TemplateEditorChange::fields | TemplateEditorChange::note |
                                        TemplateEditorChange::saving);
                }
            } catch (...) {
                show(app, wrappedMessage(std::current_exception()), design::Toast::Kind::error);
                // On failure only the saving flag is released; the fields keep their text, so the
                // user can try again.
                if (editor) {
                    editor->m_state.isSaving = false;
                    editor->emitChanged(TemplateEditorChange::saving);
                }
            }
        });
}

// Builds the preset from what the editor holds now, including unsaved edits. The user prompt is
// not part of it.
void TemplateEditorController::savePreset(const std::string &presetName) {
    std::string name(core::text::trimmed(presetName));
    if (name.empty()) {
        name = m_state.name;
    }
    // Read once so that both stamps of the new preset are equal.
    const core::Date now = core::now();
    persistence::PresetRecord preset;
    preset.id = core::UUID::random().uuidString();
    preset.name = std::move(name);
    // The variables are filled in before storing: with language set to French, "Answer in
    // {{language}}" is kept as "Answer in French".
    preset.system = persistence::PromptRenderer::render(m_state.system, m_state.values).text;
    preset.parameters = m_state.parameters;
    preset.createdAt = now;
    preset.updatedAt = now;
    AppModel &app = m_app;
    app.jobs().run<bool>(
        [store = app.sharedStore(), preset = std::move(preset)](std::stop_token) {
            persistence::savePreset(*store, preset, core::now());
            // The value means nothing; it gives the job a result, and a failure arrives as an
            // exception from get.
            return true;
        },
        [&app](JobResult<bool> &result) {
            try {
                static_cast<void>(result.get());
                show(app, QStringLiteral("Preset saved"), design::Toast::Kind::success);
            } catch (...) {
                show(app, wrappedMessage(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

void TemplateEditorController::delete_() {
    // A run in progress is stopped before the job is queued, and it stays stopped even if the
    // deletion then fails.
    if (m_run) {
        m_run->stop();
    }
    AppModel &app = m_app;
    app.jobs().run<bool>(
        [store = app.sharedStore(), id = m_templateID](std::stop_token) {
            persistence::deleteTemplate(*store, id);
            return true;
        },
        [&app, editor = QPointer<TemplateEditorController>(this)](JobResult<bool> &result) {
            try {
                static_cast<void>(result.get());
                show(app, QStringLiteral("Template deleted"), design::Toast::Kind::success);
                if (editor) {
                    // Sent only after a successful deletion and as the last use of the editor,
                    // since a receiver may close the page.
                    Q_EMIT editor->deleted();
                }
            } catch (...) {
                show(app, wrappedMessage(std::current_exception()), design::Toast::Kind::error);
            }
        });
}

void TemplateEditorController::pick(const core::ModelRef &model) {
    if (m_state.model != model) {
        m_state.model = model;
        emitChanged(TemplateEditorChange::model);
    }
    // Written even when the model is unchanged: a default chosen by chooseModel is not stored, so
    // picking that same model is what makes it remembered.
    m_app.jobs().write([store = m_app.sharedStore(), id = model.id()] {
        persistence::setSetting(*store, promptStudioModelKey, id);
    });
}

void TemplateEditorController::start() {
    if (!m_state.model) {
        return;
    }
    // A field still being edited (an input method's composition) hands its text over first.
    zorvaEndEditing();
    TemplateEditorChanges changes;
    // The run object is created on the first start and reused by later ones, so the run flag is
    // raised just once.
    if (!m_run) {
        m_run = std::make_unique<LabRunController>(m_app);
        changes |= TemplateEditorChange::run;
    }
    const auto system = persistence::PromptRenderer::render(m_state.system, m_state.values).text;
    const auto prompt = persistence::PromptRenderer::render(m_state.user, m_state.values).text;
    // Listeners learn of the new run object before it starts, so they can attach to it without
    // missing its first changes.
    emitChanged(changes);
    m_run->run(*m_state.model, system, prompt, m_state.parameters,
               persistence::UsageOrigin::promptStudio);
}

// Does nothing before the first start, and keeps the run object for the next one.
void TemplateEditorController::stop() {
    if (m_run) {
        m_run->stop();
    }
}

} // namespace zorva::ui
