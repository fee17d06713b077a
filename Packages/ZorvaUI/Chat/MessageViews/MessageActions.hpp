#pragma once

#include "ZorvaPersistence/Records/MessageRecord.hpp"

#include <functional>
#include <string>

namespace zorva::ui {

// The ten callbacks through which the message views act on the conversation. The chat screen
// builds one for every row; each returns at once and reports nothing back (outcomes show
// through the controller's observable state). An unset member makes its control do nothing.
struct MessageActions {
    // Puts the text on the pasteboard and shows "Copied".
    std::function<void(const std::string &text)> copy{};
    // Another version of this assistant answer from the conversation's model.
    std::function<void(const std::string &messageID)> regenerate{};
    // Another version of this answer with a model the user picks.
    std::function<void(const std::string &messageID)> regenerateWith{};
    // Edit this user message and send it again.
    std::function<void(const persistence::MessageRecord &message)> edit{};
    // Switch this message's bookmark on or off.
    std::function<void(const std::string &messageID)> bookmark{};
    // Delete this message and everything after it, after confirmation (`delete` is a keyword).
    std::function<void(const std::string &messageID)> remove{};
    // Show another version of this message, `step` counted from the current one (-1, +1).
    std::function<void(const std::string &messageID, int step)> branch{};
    // Answer the end of the conversation again.
    std::function<void()> retry{};
    // Go to the models tab.
    std::function<void()> openModels{};
    // Stop the answer being streamed.
    std::function<void()> stop{};
};

} // namespace zorva::ui
