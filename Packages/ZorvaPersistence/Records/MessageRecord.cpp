/*
 * Maps messages to and from rows of the message table. Writing turns a record into one value per
 * column, bound by position to SQL built from MessageRecord::columns; reading finds columns by
 * name, so the order of a query's columns does not matter. A full read starts with the prompt read
 * and then fills in the remaining fields. Damage in the coded columns is mostly read as absent,
 * but an unknown role stops the read.
 */
#include "ZorvaPersistence/Records/MessageRecord.hpp"

#include "ZorvaCore/Provider/GenerationTiming.hpp"
#include "ZorvaPersistence/Records/MessagePromptRow.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <span>

namespace zorva::persistence {
namespace {

// With prefix "message." and separator ", " the columns id and text become "message.id,
// message.text". Without a column list it joins all of MessageRecord::columns.
std::string joinedColumns(std::string_view prefix, std::string_view separator,
                          std::span<const std::string_view> columns = MessageRecord::columns) {
    std::string out;
    for (const auto column : columns) {
        if (!out.empty()) {
            out += separator;
        }
        out += prefix;
        out += column;
    }
    return out;
}

// Built once, on the first call. The column list has no prefix because INSERT takes bare column
// names; three columns would give "?, ?, ?".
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
        // Starts at 1 because column 0 is the id, which is the key of the WHERE clause and is
        // never assigned. Its placeholder therefore comes last, and update() reorders its values
        // to match.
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

// The writing side of lenientJSON: an absent value is stored as NULL, which reads back as absent.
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

// Like lenientJSON for enum names: NULL, a value that is not text or an unknown name gives
// nullopt, and the caller decides what that means. A role then throws, a status becomes complete,
// a stop reason stays absent.
template <core::RawValueEnum E>
std::optional<E> lenientName(const DatabaseValue &value) {
    const auto *text = value.text();
    return text != nullptr ? core::fromRawValue<E>(*text) : std::nullopt;
}

// The place of a column in MessageRecord::columns; a name not there does not compile.
consteval std::size_t position(std::string_view name) {
    for (std::size_t i = 0; i < MessageRecord::columns.size(); ++i) {
        if (MessageRecord::columns[i] == name) {
            return i;
        }
    }
    throw "not a message column";
}

// A row's message columns, found by name once per statement.
class Columns {
public:
    explicit Columns(const Row &row)
        : m_row(row)
        , m_at(row.columnPositions(MessageRecord::columns)) {}

    // A missing column throws core::DecodingError keyNotFound.
    [[nodiscard]] DatabaseValue value(std::size_t column) const {
        // `column` is an index into MessageRecord::columns, not into the row; m_at translates it
        // to the row's own position, which is negative when the statement did not select that
        // column. Only asking for such a column throws, so a prompt row can be used here as long
        // as nothing else is read from it.
        const int at = m_at[column];
        if (at < 0) {
            throw core::DecodingError::keyNotFound({}, MessageRecord::columns[column]);
        }
        return m_row.value(at);
    }
    template <DatabaseValueType T>
    [[nodiscard]] T get(std::size_t column) const {
        return DatabaseValueConvertible<T>::fromDatabaseValue(value(column),
                                                              MessageRecord::columns[column]);
    }

private:
    // Both members only refer to data held elsewhere, so a Columns must not outlive the row it was
    // made from.
    const Row &m_row;
    std::span<const int> m_at;
};

// The fields whose reads differ from a column's plain value.
core::PromptMessage::Role roleOf(const Columns &r) {
    // The role has no fallback: a message given to the wrong speaker would change the
    // conversation, so the whole read fails instead.
    const auto role = lenientName<core::PromptMessage::Role>(r.value(position("role")));
    if (!role) {
        throw ZorvaStoreError::invalidOperation("Unknown message role.");
    }
    return *role;
}

// columnValues() stores an empty list as NULL, so NULL must read back as an empty list.
std::vector<core::ToolCall> toolCallsOf(const Columns &r) {
    return lenientJSON<std::vector<core::ToolCall>>(r.value(position("toolCalls")))
        .value_or(std::vector<core::ToolCall>{});
}

MessageStatus statusOf(const Columns &r) {
    return lenientName<MessageStatus>(r.value(position("status")))
        .value_or(MessageStatus::complete);
}

} // namespace

const std::string &MessageRecord::selection() {
    static const std::string text = joinedColumns("message.", ", ");
    return text;
}

const std::string &messagePromptSelection() {
    static const std::string text = joinedColumns("message.", ", ", messagePromptColumns);
    return text;
}

// May read only columns named in messagePromptColumns; any other is missing from a prompt query
// and would throw. A column added here has to be added to that list too.
MessageRecord messageFromPromptRow(const Row &row) {
    const Columns r(row);
    MessageRecord out;
    MessageCompletion &c = out.completion;
    out.id = r.get<std::string>(position("id"));
    out.conversationID = r.get<std::string>(position("conversationID"));
    out.parentID = r.get<std::optional<std::string>>(position("parentID"));
    c.text = r.get<std::string>(position("text"));
    out.toolCallID = r.get<std::optional<std::string>>(position("toolCallID"));
    out.toolName = r.get<std::optional<std::string>>(position("toolName"));
    out.toolIsError = r.get<bool>(position("toolIsError"));
    out.role = roleOf(r);
    c.toolCalls = toolCallsOf(r);
    c.status = statusOf(r);
    return out;
}

MessageRecord MessageRecord::fromRow(const Row &row) {
    // Fills the prompt fields first, so the two reads cannot drift apart; what follows adds only
    // the columns that a prompt query leaves out.
    MessageRecord out = messageFromPromptRow(row);
    const Columns r(row);
    MessageCompletion &c = out.completion;
    c.reasoningSummary = r.get<std::string>(position("reasoning"));
    c.error = lenientJSON<core::ZorvaError>(r.value(position("error")));
    c.reportedModel = r.get<std::optional<std::string>>(position("reportedModel"));
    c.servedBy = r.get<std::optional<std::string>>(position("servedBy"));
    c.usage = lenientJSON<core::TokenUsage>(r.value(position("usage")));
    c.stopReason = lenientName<core::StopReason>(r.value(position("stopReason")));
    c.cost = lenientJSON<core::CostEstimate>(r.value(position("cost")));
    c.timeToFirstToken = r.get<std::optional<double>>(position("ttft"));
    c.totalTime = r.get<std::optional<double>>(position("totalTime"));
    out.createdAt = r.get<core::Date>(position("createdAt"));
    out.updatedAt = r.get<core::Date>(position("updatedAt"));
    out.bookmarked = r.get<bool>(position("bookmarked"));
    c.route = lenientJSON<core::RouteRecord>(r.value(position("route")));
    // Kept in a local because text() returns a pointer that may point into the value. A model that
    // is not text leaves the field absent.
    const DatabaseValue modelValue = r.value(position("model"));
    if (const auto *modelText = modelValue.text()) {
        out.model = core::ModelRef::fromID(*modelText);
    }
    return out;
}

// The order must be exactly that of MessageRecord::columns, since both statements bind by
// position: two swapped lines would store values in each other's columns. A new column needs its
// value at the same place here and a read in fromRow().
std::vector<DatabaseValue> MessageRecord::columnValues() const {
    const MessageCompletion &c = completion;
    std::vector<DatabaseValue> values;
    values.reserve(columns.size());
    values.emplace_back(id);
    values.emplace_back(conversationID);
    values.emplace_back(parentID);
    values.emplace_back(role);
    values.emplace_back(c.text);
    values.emplace_back(c.reasoningSummary);
    values.push_back(c.toolCalls.empty() ? DatabaseValue()
                                         : DatabaseValue(DBJSON::encode(c.toolCalls)));
    values.emplace_back(toolCallID);
    values.emplace_back(toolName);
    values.emplace_back(toolIsError);
    values.emplace_back(c.status);
    values.push_back(jsonColumn(c.error));
    values.push_back(model ? DatabaseValue(model->id()) : DatabaseValue());
    values.emplace_back(c.reportedModel);
    values.emplace_back(c.servedBy);
    values.push_back(jsonColumn(c.usage));
    values.emplace_back(c.stopReason);
    values.push_back(jsonColumn(c.cost));
    values.emplace_back(c.timeToFirstToken);
    values.emplace_back(c.totalTime);
    values.emplace_back(createdAt);
    values.emplace_back(updatedAt);
    values.emplace_back(bookmarked);
    values.push_back(jsonColumn(c.route));
    return values;
}

void MessageRecord::insert(Database &db) const {
    db.execute(insertSQL(), StatementArguments(columnValues()));
}

// Writes every column but the id, so a record from messageFromPromptRow() must not be passed
// through here: its unread fields would replace the stored usage, cost, times and the rest with
// defaults.
void MessageRecord::update(Database &db) const {
    std::vector<DatabaseValue> values = columnValues();
    // Moves the id from the front to the end, where the WHERE clause expects it: [id, a, b]
    // becomes [a, b, id].
    values.push_back(values.front());
    values.erase(values.begin());
    db.execute(updateSQL(), StatementArguments(std::move(values)));
}

// Gives nullopt when no row has the id; a row that exists but has an unknown role throws.
std::optional<MessageRecord> MessageRecord::find(Database &db, std::string_view id) {
    static const std::string sql = "SELECT " + selection() + " FROM message WHERE id = ?";
    return db.fetchOne(sql, {std::string(id)}, [](const Row &row) { return fromRow(row); });
}

// Uses only fields that messageFromPromptRow() fills, so it gives the same result for a prompt row
// as for a full one.
core::PromptMessage MessageRecord::promptMessage() const {
    core::PromptMessage message;
    message.role = role;
    message.text = completion.text;
    message.toolCalls = completion.toolCalls;
    message.toolCallID = toolCallID;
    message.toolName = toolName;
    message.toolIsError = toolIsError;
    return message;
}

// Without usage there are no token counts and so no rate. Otherwise the stored times are put back
// into a GenerationTiming, which does the calculation and also handles absent times.
std::optional<double> MessageRecord::tokensPerSecond() const {
    const auto &usage = completion.usage;
    if (!usage) {
        return std::nullopt;
    }
    core::GenerationTiming timing;
    timing.timeToFirstToken = completion.timeToFirstToken;
    timing.totalTime = completion.totalTime;
    return timing.tokensPerSecond(usage->outputTokens, usage->reasoningTokens);
}

} // namespace zorva::persistence
