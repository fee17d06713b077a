// The road of a message from the composer to the controller, and the thinking control.

#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/Composer/ComposerDrafts.hpp"
#include "ZorvaUI/Chat/Sending/ChatSending.hpp"

#include <QPointer>

#include <utility>

namespace zorva::ui {

void ChatScreen::send() {
    // A model that cannot take the drafts refuses them before anything is asked or sent.
    if (!m_state.drafts.empty() && !attachmentRefusal(m_chat, m_state.drafts)) {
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
    // A refused message comes back unless the user started a new one, into the conversation's
    // kept draft when the screen has gone meanwhile. Made before the call: the drafts must reach
    // send() whole, whatever order its arguments are evaluated in.
    auto refill = [self, app = &m_app, id = m_chat.conversation().id, text,
                   kept = drafts](bool taken) mutable {
        if (taken) {
            return;
        }
        if (!self) {
            ComposerDrafts &conversationDrafts = ComposerDrafts::shared(*app);
            if (!conversationDrafts.has(id)) {
                conversationDrafts.setText(id, std::move(text));
                conversationDrafts.setAttachments(id, std::move(kept));
            }
            return;
        }
        if (!self->m_state.draftText.empty() || !self->m_state.drafts.empty()) {
            return;
        }
        self->change([&](State &s) {
            s.draftText = std::move(text);
            s.drafts = std::move(kept);
        });
    };
    (void)m_chat.send(std::move(text), std::move(drafts), std::move(refill));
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
