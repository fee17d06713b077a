#pragma once

// What the memory page shows of its state: the notice, the body, the count, each row's lines.
// Pure functions, so the tables are tested without widgets.

#include "ZorvaPersistence/Records/MemoryRecord.hpp"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {

struct MemoryLabState {
    // Every memory of the last successful read, newest first; absent before the first.
    std::optional<std::vector<persistence::MemoryRecord>> memories;
    // The message of the last read when it failed; a success clears it.
    std::optional<QString> error;
    // The add field's text.
    QString draft;
    // The memory in the edit sheet, and the sheet's text.
    std::optional<persistence::MemoryRecord> editing;
    QString editText;
    // The memory awaiting the delete confirmation.
    std::optional<persistence::MemoryRecord> deleting;
    friend bool operator==(const MemoryLabState &, const MemoryLabState &) = default;
};

// "When memories are used".
[[nodiscard]] QString memoryNotice();

enum class MemoryBody { loading, nothing, empty, list };
[[nodiscard]] MemoryBody memoryBody(const MemoryLabState &state);

// The text without whitespace and newlines at either end; absent when nothing is left.
[[nodiscard]] std::optional<QString> acceptedMemoryText(const QString &text);

// "2 of 3 enabled".
[[nodiscard]] QString enabledDetail(const std::vector<persistence::MemoryRecord> &memories);

// "Saved <date and time>", then " · from a conversation" for a memory saved from one; in a
// locale (an ICU name) and time zone (empty for the user's).
[[nodiscard]] QString memorySavedLine(const persistence::MemoryRecord &memory,
                                      const std::string &locale, const std::string &timeZone = {});

// The toggle's visible label.
[[nodiscard]] QString memoryToggleLabel(bool enabled);

} // namespace zorva::ui
