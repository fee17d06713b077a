#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/FieldList.hpp"
#include "ZorvaPersistence/Records/MessageCompletion.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

namespace zorva::persistence {

// One message of a conversation's tree (table "message"). Mapped to its row by hand: the
// reasoning text lives in column `reasoning`, the time to the first token in `ttft`, the model
// in its "provider|endpoint|model" text, nested values as DBJSON text. Reading a row is lenient
// about every coded column but the role, so a damaged column never hides a message's text.
// Its coded form (exports) has one key per field, the completion's fields among them
// ("reasoningSummary", "timeToFirstToken"), absent optionals left out.
struct MessageRecord {
    std::string id{};
    std::string conversationID{};
    // Absent for a root message.
    std::optional<std::string> parentID{};
    core::PromptMessage::Role role = core::PromptMessage::Role::user;
    // The text, reasoning and tool calls, the status and what the answer's provider reported.
    MessageCompletion completion{};
    // For a tool result: the call it answers, the tool, and whether the tool failed.
    std::optional<std::string> toolCallID{};
    std::optional<std::string> toolName{};
    bool toolIsError = false;
    // The model that was asked for the answer.
    std::optional<core::ModelRef> model{};
    core::Date createdAt{};
    core::Date updatedAt{};
    bool bookmarked = false;

    // The 24 columns, in the order of the values that insert and update bind.
    static constexpr std::array<std::string_view, 24> columns{
        "id",        "conversationID", "parentID",  "role",        "text",       "reasoning",
        "toolCalls", "toolCallID",     "toolName",  "toolIsError", "status",     "error",
        "model",     "reportedModel",  "servedBy",  "usage",       "stopReason", "cost",
        "ttft",      "totalTime",      "createdAt", "updatedAt",   "bookmarked", "route"};

    // Every column prefixed with "message." and joined with ", ". Statements that produce
    // message rows select this; a row is read by column name (the first column of each name),
    // so a join may add other columns after it.
    [[nodiscard]] static const std::string &selection();

    // Reads a row that has the columns of selection(). An unknown role throws
    // ZorvaStoreError::invalidOperation ("Unknown message role."); an unknown status reads as
    // complete; an unknown stop reason, a model text that does not parse and JSON that does not
    // decode read as absent (tool calls as none). A missing column, or a required column that is
    // NULL or of another kind, throws core::DecodingError.
    [[nodiscard]] static MessageRecord fromRow(const Row &row);

    // Inserts the record as a new row. A nested value that cannot be encoded throws before
    // anything runs; SQLite's constraint failures pass through.
    void insert(Database &db) const;
    // Overwrites every column but `id` of the row with this `id`; no row changes nothing.
    void update(Database &db) const;
    [[nodiscard]] static std::optional<MessageRecord> find(Database &db, std::string_view id);

    // The message for the next request: role, text, tool calls and tool fields, no images.
    [[nodiscard]] core::PromptMessage promptMessage() const;
    // Visible output tokens per second between the first token and the end; absent without the
    // figures, for fewer than 2 visible tokens or a span under half a second.
    [[nodiscard]] std::optional<double> tokensPerSecond() const;

    static constexpr auto fields() {
        using M = MessageRecord;
        return std::tuple{core::field("id", &M::id),
                          core::field("conversationID", &M::conversationID),
                          core::field("parentID", &M::parentID),
                          core::field("role", &M::role),
                          core::flattened(&M::completion),
                          core::field("toolCallID", &M::toolCallID),
                          core::field("toolName", &M::toolName),
                          core::field("toolIsError", &M::toolIsError),
                          core::field("model", &M::model),
                          core::field("createdAt", &M::createdAt),
                          core::field("updatedAt", &M::updatedAt),
                          core::field("bookmarked", &M::bookmarked)};
    }

    friend bool operator==(const MessageRecord &a, const MessageRecord &b) {
        return core::equalFields(a, b);
    }

private:
    [[nodiscard]] std::vector<DatabaseValue> columnValues() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::MessageRecord>
    : zorva::core::FieldHash<zorva::persistence::MessageRecord> {};
