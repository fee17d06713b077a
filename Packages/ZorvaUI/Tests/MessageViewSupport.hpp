/*
 * Gives the message view tests their inputs and a way to see what the views ask for. The builders
 * set a few fields of a record and leave the rest at their defaults, and finished() turns a stored
 * message into the input of an answer row. ActionLog hands out callbacks that write each call down
 * as text, so a test can compare a whole sequence, with its order, in one check; take() also
 * empties the log for the next step.
 */
#pragma once

#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaPersistence/Messages/BranchPosition.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaUI/Chat/MessageViews/AssistantMessageView.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageActions.hpp"

#include <string>
#include <vector>

namespace zorva::ui::testing {

// Records every call of a MessageActions value as "member(arguments)".
class ActionLog {
public:
    // The callbacks hold a pointer to this log. It must stay in place and outlive every call they
    // may get, including calls through copies of the returned value.
    [[nodiscard]] MessageActions actions() {
        MessageActions a;
        a.copy = [this](const std::string &text) { m_calls.push_back("copy(" + text + ")"); };
        a.regenerate = [this](const std::string &id) {
            m_calls.push_back("regenerate(" + id + ")");
        };
        a.regenerateWith = [this](const std::string &id) {
            m_calls.push_back("regenerateWith(" + id + ")");
        };
        a.edit = [this](const persistence::MessageRecord &m) {
            m_calls.push_back("edit(" + m.id + "," + m.completion.text + ")");
        };
        a.bookmark = [this](const std::string &id) { m_calls.push_back("bookmark(" + id + ")"); };
        // Written as delete, so expectations say delete(u7) although the member is remove.
        a.remove = [this](const std::string &id) { m_calls.push_back("delete(" + id + ")"); };
        a.branch = [this](const std::string &id, int step) {
            m_calls.push_back("branch(" + id + "," + std::to_string(step) + ")");
        };
        a.retry = [this] { m_calls.emplace_back("retry()"); };
        a.openModels = [this] { m_calls.emplace_back("openModels()"); };
        a.stop = [this] { m_calls.emplace_back("stop()"); };
        return a;
    }
    [[nodiscard]] const std::vector<std::string> &calls() const { return m_calls; }
    // The calls so far, forgotten.
    std::vector<std::string> take() { return std::exchange(m_calls, {}); }

private:
    std::vector<std::string> m_calls;
};

inline persistence::MessageRecord userMessage(std::string id, std::string text,
                                              bool bookmarked = false) {
    persistence::MessageRecord m;
    m.id = std::move(id);
    m.role = core::PromptMessage::Role::user;
    m.completion.text = std::move(text);
    m.bookmarked = bookmarked;
    return m;
}

inline persistence::MessageRecord answer(std::string id, std::string text) {
    persistence::MessageRecord m;
    m.id = std::move(id);
    m.role = core::PromptMessage::Role::assistant;
    m.completion.text = std::move(text);
    m.model = core::ModelRef(core::ProviderKind::openAI, "gpt-test");
    return m;
}

// position(1, 3) is the second of three versions, with the sibling ids s0, s1 and s2. The index
// counts from 0 and is not checked against the count.
inline persistence::BranchPosition position(std::int64_t index, std::int64_t count) {
    persistence::BranchPosition p;
    p.index = index;
    p.count = count;
    for (std::int64_t i = 0; i < count; ++i) {
        p.siblingIDs.push_back("s" + std::to_string(i));
    }
    return p;
}

inline persistence::AttachmentRecord attachment(std::string id, persistence::AttachmentKind kind,
                                                std::string name, std::int64_t size = 2048) {
    persistence::AttachmentRecord a;
    a.id = std::move(id);
    a.kind = kind;
    a.filename = std::move(name);
    a.byteSize = size;
    // Filler with the length of a SHA-256 in hex; it is not computed from any content.
    a.sha256 = std::string(64, 'a');
    return a;
}

// The row's values for a stored answer: its own text and reasoning, "Test Model".
inline AssistantMessageView::Input finished(persistence::MessageRecord message) {
    AssistantMessageView::Input input;
    // The text and the reasoning are copied before the message is moved from.
    input.text = message.completion.text;
    input.reasoning = message.completion.reasoningSummary;
    input.message = std::move(message);
    input.modelName = "Test Model";
    return input;
}

} // namespace zorva::ui::testing
