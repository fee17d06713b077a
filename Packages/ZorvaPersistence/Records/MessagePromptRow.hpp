#pragma once

// The part of a message row that a prompt is made of. A request reads the whole active path,
// so it skips the columns no prompt uses (reasoning, usage, cost, route, times).

#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaPersistence/SQLite/Row.hpp"

#include <array>
#include <string>
#include <string_view>

namespace zorva::persistence {

inline constexpr std::array<std::string_view, 10> messagePromptColumns{
    "id",        "conversationID", "parentID", "role",        "text",
    "toolCalls", "toolCallID",     "toolName", "toolIsError", "status"};

// messagePromptColumns, prefixed and joined like MessageRecord::selection().
[[nodiscard]] const std::string &messagePromptSelection();

// Reads a row that has those columns as MessageRecord::fromRow() reads them; every other field
// keeps its default.
[[nodiscard]] MessageRecord messageFromPromptRow(const Row &row);

} // namespace zorva::persistence
