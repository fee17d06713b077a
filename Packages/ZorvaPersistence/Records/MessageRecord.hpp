#pragma once

#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaCore/Domain/PromptMessage.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Router/RouteRecord.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Records/MessageStatus.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"

#include <array>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::persistence {

// One message of a conversation's tree (table "message"). Mapped to its row by hand: the
// reasoning text lives in column `reasoning`, the time to the first token in `ttft`, the model
// in its "provider|endpoint|model" text, nested values as DBJSON text. Reading a row is lenient
// about every coded column but the role, so a damaged column never hides a message's text.
struct MessageRecord {
    std::string id;
    std::string conversationID;
    // Absent for a root message.
    std::optional<std::string> parentID;
    core::PromptMessage::Role role = core::PromptMessage::Role::user;
    std::string text;
    // The model's reasoning text or summary; empty when there is none.
    std::string reasoningSummary;
    std::vector<core::ToolCall> toolCalls;
    // For a tool result: the call it answers, the tool, and whether the tool failed.
    std::optional<std::string> toolCallID;
    std::optional<std::string> toolName;
    bool toolIsError = false;
    MessageStatus status = MessageStatus::complete;
    std::optional<core::ZorvaError> error;
    // The model that was asked for the answer.
    std::optional<core::ModelRef> model;
    // What the provider reported as the model and the serving provider.
    std::optional<std::string> reportedModel;
    std::optional<std::string> servedBy;
    std::optional<core::TokenUsage> usage;
    std::optional<core::StopReason> stopReason;
    std::optional<core::CostEstimate> cost;
    // Seconds from the start of the request.
    std::optional<double> timeToFirstToken;
    std::optional<double> totalTime;
    core::Date createdAt;
    core::Date updatedAt;
    bool bookmarked = false;
    // The routing decision that chose the model.
    std::optional<core::RouteRecord> route;

    // The 24 columns, in the order of the fields.
    static constexpr std::array<std::string_view, 24> columns{
        "id",        "conversationID", "parentID",  "role",        "text",       "reasoning",
        "toolCalls", "toolCallID",     "toolName",  "toolIsError", "status",     "error",
        "model",     "reportedModel",  "servedBy",  "usage",       "stopReason", "cost",
        "ttft",      "totalTime",      "createdAt", "updatedAt",   "bookmarked", "route"};

    // Every column prefixed with "message." and joined with ", ". Statements that produce
    // message rows select exactly this, since rows are read by position.
    [[nodiscard]] static const std::string &selection();

    MessageRecord() = default;
    // Every field but `route`, which starts absent; an absent `updatedAt` is `createdAt`.
    MessageRecord(std::string id, std::string conversationID, std::optional<std::string> parentID,
                  core::PromptMessage::Role role, std::string text, std::string reasoningSummary,
                  std::vector<core::ToolCall> toolCalls, std::optional<std::string> toolCallID,
                  std::optional<std::string> toolName, bool toolIsError, MessageStatus status,
                  std::optional<core::ZorvaError> error, std::optional<core::ModelRef> model,
                  std::optional<std::string> reportedModel, std::optional<std::string> servedBy,
                  std::optional<core::TokenUsage> usage, std::optional<core::StopReason> stopReason,
                  std::optional<core::CostEstimate> cost, std::optional<double> timeToFirstToken,
                  std::optional<double> totalTime, core::Date createdAt,
                  std::optional<core::Date> updatedAt, bool bookmarked);

    // Reads a row whose first 24 values are those of selection(). An unknown role throws
    // ZorvaStoreError::invalidOperation ("Unknown message role."); an unknown status reads as
    // complete; an unknown stop reason, a model text that does not parse and JSON that does not
    // decode read as absent (tool calls as none). A required column that is NULL or of another
    // kind throws core::DecodingError.
    explicit MessageRecord(const Row &row);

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

    // Keys are the field names ("reasoningSummary", "timeToFirstToken"); absent optionals are
    // left out.
    [[nodiscard]] core::JSONValue toJSON(const core::CodingOptions &options = {}) const;
    [[nodiscard]] static MessageRecord fromJSON(const core::JSONValue &json,
                                                const core::CodingOptions &options = {});

    friend bool operator==(const MessageRecord &a, const MessageRecord &b);
    [[nodiscard]] std::size_t hash() const;

private:
    [[nodiscard]] std::vector<DatabaseValue> columnValues() const;
};

} // namespace zorva::persistence

template <>
struct std::hash<zorva::persistence::MessageRecord> {
    std::size_t operator()(const zorva::persistence::MessageRecord &record) const {
        return record.hash();
    }
};
