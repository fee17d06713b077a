/*
 * Connects the composer to the screen without giving it the state to own. It reads text, drafts
 * and model through callbacks evaluated when called, and its edits come back through
 * ChatScreen::change, which keeps the draft and emits stateChanged. That signal, the controller's
 * changes and the model library's signals then tell the composer to read again.
 */
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/Composer/Composer.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

namespace zorva::ui {

QWidget *ChatScreen::makeComposer() {
    using persistence::AttachmentDraft;
    ComposerMembers members;
    members.text = {
        [this] { return m_state.draftText; },
        [this](std::string text) { change([&](State &s) { s.draftText = std::move(text); }); }};
    // Reading hands out a reference into m_state, good only until the drafts next change. Writing
    // edits the list in place inside change(), so an edit that alters nothing causes no render.
    members.drafts = {[this]() -> const std::vector<AttachmentDraft> & { return m_state.drafts; },
                      [this](const std::function<void(std::vector<AttachmentDraft> &)> &edit) {
                          change([&](State &s) { edit(s.drafts); });
                      }};
    members.isGenerating = [this] { return m_chat.isGenerating(); };
    members.model = [this] { return m_chat.modelInfo(); };
    members.modelRef = [this] { return m_chat.conversation().model; };
    // The name is looked up on each call, so a refresh picks up a changed model or library entry.
    members.modelName = [this] {
        return displayName(m_app.library(), m_chat.conversation().model);
    };
    members.contextFraction = [this] { return m_chat.contextFraction(); };
    members.onSend = [this] { send(); };
    members.onStop = [this] { m_chat.stop(); };
    members.onPickModel = [this] { change([](State &s) { s.showModelPicker = true; }); };
    // Asked anew each time, as the control exists only while the conversation's model can reason;
    // switching models can make it come or go.
    members.thinking = [this]() -> std::optional<Binding<bool>> {
        auto binding = thinkingBinding();
        if (!binding) {
            return std::nullopt;
        }
        return Binding<bool>{std::move(binding->get), std::move(binding->set)};
    };
    members.onError = [this](const std::string &message) {
        toast(QString::fromStdString(message), design::Toast::Kind::error);
    };

    auto *composer = new Composer(std::move(members), m_app.jobs(), m_app.images(), this);
    // On the page background (the palette's window colour); the star field stays behind it.
    composer->setBackgroundRole(QPalette::Window);
    // A child widget does not paint its background by default, and the stars would show through.
    composer->setAutoFillBackground(true);

    // Only the drafts and the text come from the screen's own state.
    connect(this, &ChatScreen::stateChanged, composer, &Composer::refreshEdits);
    connect(&m_chat, &ChatController::changed, composer,
            [composer](ChatController::Changes changes) {
                using Change = ChatController::Change;
                // Only changes that can alter what the callbacks above return lead to a full
                // refresh.
                if (changes & (Change::conversation | Change::streamingID | Change::isBusy |
                               Change::lastPlan | Change::messages)) {
                    composer->refresh();
                }
            });
    ModelLibrary &library = m_app.library();
    // The four signals share one member pointer type, which lets a single loop connect them. A
    // signal of another signature would have to be connected separately.
    for (auto signal : {&ModelLibrary::providersChanged, &ModelLibrary::endpointsChanged,
                        &ModelLibrary::endpointModelsChanged, &ModelLibrary::localModelsChanged}) {
        connect(&library, signal, composer, &Composer::refresh);
    }
    return composer;
}

} // namespace zorva::ui
