/*
 * Keeps the unsent text and attachments of each conversation in a map that the application model
 * holds. The setters make an entry when there is none, replace one half of it and then drop it if
 * both halves are empty, so an entry exists only while something is unsent. Reading an unknown
 * conversation gives an empty draft and adds nothing.
 */
#include "ZorvaUI/Chat/Composer/ComposerDrafts.hpp"

#include "ZorvaUI/App/AppModel.hpp"

#include <utility>

namespace zorva::ui {

ComposerDrafts &ComposerDrafts::shared(AppModel &app) {
    std::shared_ptr<ComposerDrafts> &held = app.composerDraftsHolder();
    if (!held) {
        held = std::make_shared<ComposerDrafts>();
    }
    return *held;
}

ComposerDraft ComposerDrafts::draft(const std::string &conversationID) const {
    const auto found = m_drafts.find(conversationID);
    return found == m_drafts.end() ? ComposerDraft{} : found->second;
}

void ComposerDrafts::setText(const std::string &conversationID, std::string text) {
    // An existing entry is left as it is, so setting the text keeps the attachments.
    const auto at = m_drafts.try_emplace(conversationID).first;
    at->second.text = std::move(text);
    dropIfEmpty(at);
}

void ComposerDrafts::setAttachments(const std::string &conversationID,
                                    std::vector<persistence::AttachmentDraft> attachments) {
    const auto at = m_drafts.try_emplace(conversationID).first;
    at->second.attachments = std::move(attachments);
    dropIfEmpty(at);
}

void ComposerDrafts::forget(const std::string &conversationID) {
    m_drafts.erase(conversationID);
}

void ComposerDrafts::dropIfEmpty(std::map<std::string, ComposerDraft>::iterator at) {
    if (at->second.empty()) {
        m_drafts.erase(at);
    }
}

} // namespace zorva::ui
