#pragma once

// What the user typed and attached in a conversation and has not sent, kept by conversation for
// the life of the application model, in memory only: a chat screen made again (after a tab
// change, the lock, another conversation opened and this one again) starts from it.

#include "ZorvaPersistence/Records/AttachmentDraft.hpp"

#include <map>
#include <string>
#include <vector>

namespace zorva::ui {

class AppModel;

struct ComposerDraft {
    std::string text;
    std::vector<persistence::AttachmentDraft> attachments;

    [[nodiscard]] bool empty() const noexcept { return text.empty() && attachments.empty(); }
};

class ComposerDrafts final {
public:
    // The application model's drafts, made on first use.
    [[nodiscard]] static ComposerDrafts &shared(AppModel &app);

    // Empty when the conversation has none.
    [[nodiscard]] ComposerDraft draft(const std::string &conversationID) const;
    [[nodiscard]] bool has(const std::string &conversationID) const {
        return m_drafts.contains(conversationID);
    }
    void setText(const std::string &conversationID, std::string text);
    void setAttachments(const std::string &conversationID,
                        std::vector<persistence::AttachmentDraft> attachments);
    // The conversation went: its draft goes with it.
    void forget(const std::string &conversationID);
    void forgetAll() noexcept { m_drafts.clear(); }

private:
    void dropIfEmpty(std::map<std::string, ComposerDraft>::iterator at);

    std::map<std::string, ComposerDraft> m_drafts;
};

} // namespace zorva::ui
