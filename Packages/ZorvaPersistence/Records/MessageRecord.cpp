#include "ZorvaPersistence/Records/MessageRecord.hpp"

#include "ZorvaCore/Provider/GenerationTiming.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/TextEquality.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

namespace zorva::persistence {
namespace {

enum Column {
    idColumn,
    conversationIDColumn,
    parentIDColumn,
    roleColumn,
    textColumn,
    reasoningColumn,
    toolCallsColumn,
    toolCallIDColumn,
    toolNameColumn,
    toolIsErrorColumn,
    statusColumn,
    errorColumn,
    modelColumn,
    reportedModelColumn,
    servedByColumn,
    usageColumn,
    stopReasonColumn,
    costColumn,
    ttftColumn,
    totalTimeColumn,
    createdAtColumn,
    updatedAtColumn,
    bookmarkedColumn,
    routeColumn,
};
static_assert(routeColumn + 1 == MessageRecord::columns.size());

std::string joinedColumns(std::string_view prefix, std::string_view separator) {
    std::string out;
    for (const auto column : MessageRecord::columns) {
        if (!out.empty()) {
            out += separator;
        }
        out += prefix;
        out += column;
    }
    return out;
}

const std::string &insertSQL() {
    static const std::string sql = [] {
        std::string placeholders;
        for (std::size_t i = 0; i < MessageRecord::columns.size(); ++i) {
            placeholders += i == 0 ? "?" : ", ?";
        }
        return "INSERT INTO message(" + joinedColumns("", ", ") + ") VALUES (" + placeholders + ")";
    }();
    return sql;
}

const std::string &updateSQL() {
    static const std::string sql = [] {
        std::string assignments;
        for (std::size_t i = 1; i < MessageRecord::columns.size(); ++i) {
            if (i > 1) {
                assignments += ", ";
            }
            assignments += MessageRecord::columns[i];
            assignments += " = ?";
        }
        return "UPDATE message SET " + assignments + " WHERE id = ?";
    }();
    return sql;
}

template <class T>
DatabaseValue jsonColumn(const std::optional<T> &value) {
    return value ? DatabaseValue(DBJSON::encode(*value)) : DatabaseValue();
}

// A coded column read leniently: NULL, a value that is not text and JSON that does not decode
// all read as absent.
template <class T>
std::optional<T> lenientJSON(const DatabaseValue &value) {
    const auto *text = value.text();
    return text != nullptr ? DBJSON::decodeIfReadable<T>(*text) : std::nullopt;
}

template <core::RawValueEnum E>
std::optional<E> lenientName(const DatabaseValue &value) {
    const auto *text = value.text();
    return text != nullptr ? core::fromRawValue<E>(*text) : std::nullopt;
}

} // namespace

const std::string &MessageRecord::selection() {
    static const std::string text = joinedColumns("message.", ", ");
    return text;
}

MessageRecord::MessageRecord(
    std::string id, std::string conversationID, std::optional<std::string> parentID,
    core::PromptMessage::Role role, std::string text, std::string reasoningSummary,
    std::vector<core::ToolCall> toolCalls, std::optional<std::string> toolCallID,
    std::optional<std::string> toolName, bool toolIsError, MessageStatus status,
    std::optional<core::ZorvaError> error, std::optional<core::ModelRef> model,
    std::optional<std::string> reportedModel, std::optional<std::string> servedBy,
    std::optional<core::TokenUsage> usage, std::optional<core::StopReason> stopReason,
    std::optional<core::CostEstimate> cost, std::optional<double> timeToFirstToken,
    std::optional<double> totalTime, core::Date createdAt, std::optional<core::Date> updatedAt,
    bool bookmarked)
    : id(std::move(id))
    , conversationID(std::move(conversationID))
    , parentID(std::move(parentID))
    , role(role)
    , text(std::move(text))
    , reasoningSummary(std::move(reasoningSummary))
    , toolCalls(std::move(toolCalls))
    , toolCallID(std::move(toolCallID))
    , toolName(std::move(toolName))
    , toolIsError(toolIsError)
    , status(status)
    , error(std::move(error))
    , model(std::move(model))
    , reportedModel(std::move(reportedModel))
    , servedBy(std::move(servedBy))
    , usage(std::move(usage))
    , stopReason(stopReason)
    , cost(std::move(cost))
    , timeToFirstToken(timeToFirstToken)
    , totalTime(totalTime)
    , createdAt(createdAt)
    , updatedAt(updatedAt.value_or(createdAt))
    , bookmarked(bookmarked) {}

MessageRecord::MessageRecord(const Row &row)
    : id(row.get<std::string>(idColumn))
    , conversationID(row.get<std::string>(conversationIDColumn))
    , parentID(row.get<std::optional<std::string>>(parentIDColumn))
    , text(row.get<std::string>(textColumn))
    , reasoningSummary(row.get<std::string>(reasoningColumn))
    , toolCallID(row.get<std::optional<std::string>>(toolCallIDColumn))
    , toolName(row.get<std::optional<std::string>>(toolNameColumn))
    , toolIsError(row.get<bool>(toolIsErrorColumn))
    , error(lenientJSON<core::ZorvaError>(row.value(errorColumn)))
    , reportedModel(row.get<std::optional<std::string>>(reportedModelColumn))
    , servedBy(row.get<std::optional<std::string>>(servedByColumn))
    , usage(lenientJSON<core::TokenUsage>(row.value(usageColumn)))
    , stopReason(lenientName<core::StopReason>(row.value(stopReasonColumn)))
    , cost(lenientJSON<core::CostEstimate>(row.value(costColumn)))
    , timeToFirstToken(row.get<std::optional<double>>(ttftColumn))
    , totalTime(row.get<std::optional<double>>(totalTimeColumn))
    , createdAt(row.get<core::Date>(createdAtColumn))
    , updatedAt(row.get<core::Date>(updatedAtColumn))
    , bookmarked(row.get<bool>(bookmarkedColumn))
    , route(lenientJSON<core::RouteRecord>(row.value(routeColumn))) {
    const auto parsedRole = lenientName<core::PromptMessage::Role>(row.value(roleColumn));
    if (!parsedRole) {
        throw ZorvaStoreError::invalidOperation("Unknown message role.");
    }
    role = *parsedRole;
    toolCalls = lenientJSON<std::vector<core::ToolCall>>(row.value(toolCallsColumn))
                    .value_or(std::vector<core::ToolCall>{});
    status = lenientName<MessageStatus>(row.value(statusColumn)).value_or(MessageStatus::complete);
    const DatabaseValue modelValue = row.value(modelColumn);
    if (const auto *modelText = modelValue.text()) {
        model = core::ModelRef::fromID(*modelText);
    }
}

std::vector<DatabaseValue> MessageRecord::columnValues() const {
    std::vector<DatabaseValue> values;
    values.reserve(columns.size());
    values.emplace_back(id);
    values.emplace_back(conversationID);
    values.emplace_back(parentID);
    values.emplace_back(role);
    values.emplace_back(text);
    values.emplace_back(reasoningSummary);
    values.push_back(toolCalls.empty() ? DatabaseValue()
                                       : DatabaseValue(DBJSON::encode(toolCalls)));
    values.emplace_back(toolCallID);
    values.emplace_back(toolName);
    values.emplace_back(toolIsError);
    values.emplace_back(status);
    values.push_back(jsonColumn(error));
    values.push_back(model ? DatabaseValue(model->id()) : DatabaseValue());
    values.emplace_back(reportedModel);
    values.emplace_back(servedBy);
    values.push_back(jsonColumn(usage));
    values.emplace_back(stopReason);
    values.push_back(jsonColumn(cost));
    values.emplace_back(timeToFirstToken);
    values.emplace_back(totalTime);
    values.emplace_back(createdAt);
    values.emplace_back(updatedAt);
    values.emplace_back(bookmarked);
    values.push_back(jsonColumn(route));
    return values;
}

void MessageRecord::insert(Database &db) const {
    db.execute(insertSQL(), StatementArguments(columnValues()));
}

void MessageRecord::update(Database &db) const {
    std::vector<DatabaseValue> values = columnValues();
    values.push_back(values.front());
    values.erase(values.begin());
    db.execute(updateSQL(), StatementArguments(std::move(values)));
}

std::optional<MessageRecord> MessageRecord::find(Database &db, std::string_view id) {
    static const std::string sql = "SELECT " + selection() + " FROM message WHERE id = ?";
    return db.fetchOne(sql, {std::string(id)}, [](const Row &row) { return MessageRecord(row); });
}

core::PromptMessage MessageRecord::promptMessage() const {
    core::PromptMessage message;
    message.role = role;
    message.text = text;
    message.toolCalls = toolCalls;
    message.toolCallID = toolCallID;
    message.toolName = toolName;
    message.toolIsError = toolIsError;
    return message;
}

std::optional<double> MessageRecord::tokensPerSecond() const {
    if (!usage) {
        return std::nullopt;
    }
    core::GenerationTiming timing;
    timing.timeToFirstToken = timeToFirstToken;
    timing.totalTime = totalTime;
    return timing.tokensPerSecond(usage->outputTokens, usage->reasoningTokens);
}

core::JSONValue MessageRecord::toJSON(const core::CodingOptions &options) const {
    return core::CodingWriter(options)
        .set("id", id)
        .set("conversationID", conversationID)
        .set("parentID", parentID)
        .set("role", role)
        .set("text", text)
        .set("reasoningSummary", reasoningSummary)
        .set("toolCalls", toolCalls)
        .set("toolCallID", toolCallID)
        .set("toolName", toolName)
        .set("toolIsError", toolIsError)
        .set("status", status)
        .set("error", error)
        .set("model", model)
        .set("reportedModel", reportedModel)
        .set("servedBy", servedBy)
        .set("usage", usage)
        .set("stopReason", stopReason)
        .set("cost", cost)
        .set("timeToFirstToken", timeToFirstToken)
        .set("totalTime", totalTime)
        .set("createdAt", createdAt)
        .set("updatedAt", updatedAt)
        .set("bookmarked", bookmarked)
        .set("route", route)
        .finish();
}

MessageRecord MessageRecord::fromJSON(const core::JSONValue &json,
                                      const core::CodingOptions &options) {
    const core::CodingReader in(json, options);
    MessageRecord out;
    out.id = in.required<std::string>("id");
    out.conversationID = in.required<std::string>("conversationID");
    out.parentID = in.optional<std::string>("parentID");
    out.role = in.required<core::PromptMessage::Role>("role");
    out.text = in.required<std::string>("text");
    out.reasoningSummary = in.required<std::string>("reasoningSummary");
    out.toolCalls = in.required<std::vector<core::ToolCall>>("toolCalls");
    out.toolCallID = in.optional<std::string>("toolCallID");
    out.toolName = in.optional<std::string>("toolName");
    out.toolIsError = in.required<bool>("toolIsError");
    out.status = in.required<MessageStatus>("status");
    out.error = in.optional<core::ZorvaError>("error");
    out.model = in.optional<core::ModelRef>("model");
    out.reportedModel = in.optional<std::string>("reportedModel");
    out.servedBy = in.optional<std::string>("servedBy");
    out.usage = in.optional<core::TokenUsage>("usage");
    out.stopReason = in.optional<core::StopReason>("stopReason");
    out.cost = in.optional<core::CostEstimate>("cost");
    out.timeToFirstToken = in.optional<double>("timeToFirstToken");
    out.totalTime = in.optional<double>("totalTime");
    out.createdAt = in.required<core::Date>("createdAt");
    out.updatedAt = in.required<core::Date>("updatedAt");
    out.bookmarked = in.required<bool>("bookmarked");
    out.route = in.optional<core::RouteRecord>("route");
    return out;
}

bool operator==(const MessageRecord &a, const MessageRecord &b) {
    return core::equalText(a.id, b.id) && core::equalText(a.conversationID, b.conversationID) &&
           core::equalText(a.parentID, b.parentID) && a.role == b.role &&
           core::equalText(a.text, b.text) &&
           core::equalText(a.reasoningSummary, b.reasoningSummary) && a.toolCalls == b.toolCalls &&
           core::equalText(a.toolCallID, b.toolCallID) && core::equalText(a.toolName, b.toolName) &&
           a.toolIsError == b.toolIsError && a.status == b.status && a.error == b.error &&
           a.model == b.model && core::equalText(a.reportedModel, b.reportedModel) &&
           core::equalText(a.servedBy, b.servedBy) && a.usage == b.usage &&
           a.stopReason == b.stopReason && a.cost == b.cost &&
           a.timeToFirstToken == b.timeToFirstToken && a.totalTime == b.totalTime &&
           a.createdAt == b.createdAt && a.updatedAt == b.updatedAt &&
           a.bookmarked == b.bookmarked && a.route == b.route;
}

std::size_t MessageRecord::hash() const {
    std::size_t seed = 0;
    core::hashText(seed, id);
    core::hashText(seed, conversationID);
    core::hashText(seed, parentID);
    core::hashField(seed, role);
    core::hashText(seed, text);
    core::hashText(seed, reasoningSummary);
    core::hashElements(seed, toolCalls);
    core::hashText(seed, toolCallID);
    core::hashText(seed, toolName);
    core::hashField(seed, toolIsError);
    core::hashField(seed, status);
    core::hashField(seed, error);
    core::hashField(seed, model);
    core::hashText(seed, reportedModel);
    core::hashText(seed, servedBy);
    core::hashField(seed, usage);
    core::hashField(seed, stopReason);
    core::hashField(seed, cost);
    core::hashField(seed, timeToFirstToken);
    core::hashField(seed, totalTime);
    core::hashField(seed, createdAt.time_since_epoch().count());
    core::hashField(seed, updatedAt.time_since_epoch().count());
    core::hashField(seed, bookmarked);
    core::hashField(seed, route);
    return seed;
}

} // namespace zorva::persistence
