/*
 * Holds the draft of a preset in memory and writes it to the store on request. The setters compare
 * before they assign and emit changed only for a real difference, so a listener can ask savable()
 * again after each signal. A save hands a copy of the draft to a job of the application and comes
 * back through a callback that holds the controller weakly, since the controller may be gone by
 * then.
 */
#include "ZorvaUI/Lab/PromptStudio/PresetEditorController.hpp"

#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/PromptStudio/PromptStudioStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Preferences/AppPreferences.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QPointer>

#include <utility>

namespace zorva::ui {

PresetEditorController::PresetEditorController(AppModel &app, persistence::PresetRecord preset,
                                               QObject *parent)
    : QObject(parent)
    , m_app(app)
    , m_preset(std::move(preset)) {}

void PresetEditorController::setName(std::string name) {
    if (m_preset.name != name) {
        m_preset.name = std::move(name);
        Q_EMIT changed(PresetEditorChange::preset);
    }
}

void PresetEditorController::setSystem(std::string system) {
    if (m_preset.system != system) {
        m_preset.system = std::move(system);
        Q_EMIT changed(PresetEditorChange::preset);
    }
}

void PresetEditorController::setParameters(core::GenerationParameters parameters) {
    if (!(m_preset.parameters == parameters)) {
        m_preset.parameters = std::move(parameters);
        Q_EMIT changed(PresetEditorChange::preset);
    }
}

void PresetEditorController::save() {
    if (!savable()) {
        return;
    }
    // The flag is up before the signal goes out, so a listener that asks savable() gets false, and
    // a second click ends at the guard above.
    m_isSaving = true;
    Q_EMIT changed(PresetEditorChange::saving);
    // The job works on its own copy: text typed while it runs changes m_preset but is not part of
    // this save. Only the copy is trimmed, so " Draft " is stored as "Draft" while the draft keeps
    // its spaces.
    persistence::PresetRecord copy = m_preset;
    copy.name = std::string(core::text::trimmed(copy.name));
    AppModel &app = m_app;
    app.jobs().run<bool>(
        [store = app.sharedStore(), copy = std::move(copy)](std::stop_token) {
            persistence::savePreset(*store, copy, core::now());
            return true;
        },
        [&app, sheet = QPointer<PresetEditorController>(this)](JobResult<bool> &result) {
            try {
                // The bool says nothing; get() is called so that a failure of the job lands in the
                // catch below.
                static_cast<void>(result.get());
                show(app, QStringLiteral("Preset saved"), design::Toast::Kind::success);
                if (sheet) {
                    Q_EMIT sheet->saved();
                }
            } catch (...) {
                show(app, wrappedMessage(std::current_exception()), design::Toast::Kind::error);
            }
            // Tested a second time because a slot on saved() may have destroyed the controller.
            // The flag drops after a failure too, which allows another try.
            if (sheet) {
                sheet->m_isSaving = false;
                Q_EMIT sheet->changed(PresetEditorChange::saving);
            }
        });
}

} // namespace zorva::ui
