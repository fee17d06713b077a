// The road of a message from the composer to the controller, and the thinking control.

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/Sending/ChatSending.hpp"

#include <QPointer>

#include <utility>

namespace zorva::ui {

void ChatScreen::send() {
    if (!m_state.drafts.empty()) {
        const core::ProviderKind kind = m_chat.conversation().model.provider;
        if (!core::isLocal(kind) &&
            !m_app.uploadConsent().contains(std::string(core::rawValue(kind)))) {
            change([](State &s) { s.confirmUpload = true; });
            return;
        }
    }
    performSend();
}

void ChatScreen::performSend() {
    std::string text = m_state.draftText;
    std::vector<persistence::AttachmentDraft> drafts = m_state.drafts;
    change([](State &s) {
        s.draftText.clear();
        s.drafts.clear();
        s.follow = true;
        s.scrollAnimated = false;
        ++s.scrollTick;
    });
    QPointer<ChatScreen> self(this);
    // Made before the call: the message's own copy must not be moved from while the arguments
    // are evaluated.
    auto decided = [self, text, drafts](bool taken) mutable {
        // A refused message comes back unless the user started a new one.
        if (taken || !self || !self->m_state.draftText.empty() || !self->m_state.drafts.empty()) {
            return;
        }
        self->change([&](State &s) {
            s.draftText = std::move(text);
            s.drafts = std::move(drafts);
        });
    };
    (void)ui::send(m_chat, std::move(text), std::move(drafts), std::move(decided));
}

std::optional<ChatScreen::ThinkingBinding> ChatScreen::thinkingBinding() const {
    const std::optional<core::ModelInfo> info = m_chat.modelInfo();
    if (!info || !info->capabilities.contains(core::Capability::reasoning)) {
        return std::nullopt;
    }
    ChatController *chat = &m_chat;
    return ThinkingBinding{
        [chat] {
            const auto &effort = chat->conversation().parameters.reasoning;
            return effort && *effort != core::ReasoningEffort::off;
        },
        [chat](bool on) {
            (void)chat->update([on](persistence::ConversationRecord &record) {
                record.parameters.reasoning =
                    on ? std::optional(core::ReasoningEffort::medium) : std::nullopt;
            });
        },
    };
}

} // namespace zorva::ui
