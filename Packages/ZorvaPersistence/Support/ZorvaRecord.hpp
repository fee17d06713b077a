#pragma once

#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Schema/ZorvaTable.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <algorithm>
#include <concepts>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

// The record protocol: a row type names its table and lists its fields once; this header maps
// it to and from rows, to and from its JSON form, and gives it the generic operations.
//
//   struct PresetRecord {
//       std::string id;
//       std::string name;
//       std::string system;
//       core::GenerationParameters parameters;
//       core::Date createdAt;
//       core::Date updatedAt;
//
//       static constexpr ZorvaTable databaseTable = ZorvaTable::preset;
//       static constexpr auto fields() {
//           return std::tuple{field("id", &PresetRecord::id), field("name", &PresetRecord::name),
//                             field("system", &PresetRecord::system),
//                             field("parameters", &PresetRecord::parameters),
//                             field("createdAt", &PresetRecord::createdAt),
//                             field("updatedAt", &PresetRecord::updatedAt)};
//       }
//       friend bool operator==(const PresetRecord &a, const PresetRecord &b) {
//           return core::equalFields(a, b);
//       }
//   };
//   template <> struct std::hash<PresetRecord> : zorva::core::FieldHash<PresetRecord> {};
//
// Column of each field, named exactly as the field (the record's declaration order is the
// order of `fields()`):
// - text TEXT, integers INTEGER, double REAL, bool INTEGER 0/1, bytes (Blob) BLOB;
// - a date REAL seconds since 2001-01-01 00:00:00 UTC;
// - an enumeration with EnumTraits TEXT holding its stored name;
// - std::optional<T> NULL when absent;
// - any other type (records, lists, maps, enumerations with payloads, ModelRef) TEXT holding its
//   JSON form made by its core::Coder with keys sorted, dates inside as milliseconds since 1970,
//   bytes as Base64, non-finite numbers refused (JSONEncodingError, nothing is written).
// Reading is strict: a missing column, a NULL for a required field, a value of another kind, an
// unknown enumeration name or JSON that does not decode throws core::DecodingError whose path
// starts with the column name. Columns the record does not list (a `seq` key) are ignored. A
// field type that reads differently (a tolerant enumeration) specialises
// DatabaseValueConvertible<T> for itself.
//
// The JSON form of a record (exports) has one key per field, absent optionals left out, each
// value in its own coded form with the caller's CodingOptions: the core's default form of a
// field-listed type, so core::encode and core::decode accept every record.
//
// Rows mapped by hand (messages, chunks) use the same pieces directly: a fixed column list and
// statement texts run through Database::execute / forEachRow (cached statements, positional
// arguments), reads by column name with Row::get or Row::requiredIndex (a missing column throws
// keyNotFound), nested values through DBJSON, and embeddings through blobFromFloats /
// floatsFromBlob.
namespace zorva::persistence {

using core::Field;
using core::field;

template <class T>
concept ZorvaRecord = std::default_initializable<T> && std::copyable<T> &&
    requires(const T &record) {
    { T::databaseTable } -> std::convertible_to<ZorvaTable>;
    T::fields();
    { record.id } -> std::convertible_to<std::string>;
};

// The JSON options of nested values in record columns.
inline constexpr core::CodingOptions recordColumnJSON{core::DateEncoding::millisecondsSince1970};

// One field's column form.
template <class T>
struct RecordColumn {
    static DatabaseValue encode(const T &value, std::string_view column) {
        if constexpr (DatabaseValueType<T>) {
            return DatabaseValueConvertible<T>::toDatabaseValue(value);
        } else {
            try {
                return detail::storedJSONText(core::Coder<T>::encode(value, recordColumnJSON));
            } catch (const JSONEncodingError &error) {
                const std::string &inner = error.codingPath();
                throw JSONEncodingError(inner.empty() ? std::string(column)
                                                      : std::string(column) + "." + inner);
            }
        }
    }

    static T decode(const DatabaseValue &value, std::string_view column) {
        if constexpr (DatabaseValueType<T>) {
            return DatabaseValueConvertible<T>::fromDatabaseValue(value, column);
        } else {
            const std::string text =
                DatabaseValueConvertible<std::string>::fromDatabaseValue(value, column);
            const core::JSONValue json = detail::parseStoredJSON(text, column);
            try {
                return core::decode<T>(json, recordColumnJSON);
            } catch (const core::DecodingError &error) {
                if (error.codingPath().empty()) {
                    throw core::DecodingError(error.kind(), std::string(column),
                                              error.debugDescription());
                }
                throw error.inside(column);
            }
        }
    }
};

template <class T>
requires(!DatabaseValueType<std::optional<T>>) struct RecordColumn<std::optional<T>> {
    static DatabaseValue encode(const std::optional<T> &value, std::string_view column) {
        return value ? RecordColumn<T>::encode(*value, column) : DatabaseValue();
    }
    static std::optional<T> decode(const DatabaseValue &value, std::string_view column) {
        if (value.isNull()) {
            return std::nullopt;
        }
        return RecordColumn<T>::decode(value, column);
    }
};

namespace records {

using Columns = std::vector<std::pair<std::string_view, DatabaseValue>>;

namespace detail {

using core::forEachField;

inline std::string quotedIdentifier(std::string_view name) {
    std::string out = "\"";
    for (const char c : name) {
        out += c;
        if (c == '"') {
            out += '"';
        }
    }
    return out + "\"";
}

template <ZorvaRecord T>
std::vector<std::string_view> columnNames() {
    std::vector<std::string_view> names;
    forEachField<T>([&](const auto &f) { names.push_back(f.name); });
    return names;
}

template <ZorvaRecord T>
const std::string &insertSQL() {
    static const std::string sql = [] {
        std::string columns;
        std::string values;
        for (const auto name : columnNames<T>()) {
            columns += (columns.empty() ? "" : ", ") + quotedIdentifier(name);
            values += values.empty() ? "?" : ", ?";
        }
        return "INSERT INTO " + quotedName(T::databaseTable) + " (" + columns + ") VALUES (" +
               values + ")";
    }();
    return sql;
}

template <ZorvaRecord T>
const std::string &updateSQL() {
    static const std::string sql = [] {
        auto names = columnNames<T>();
        std::sort(names.begin(), names.end());
        std::string assignments;
        for (const auto name : names) {
            if (name != "id") {
                assignments += (assignments.empty() ? "" : ", ") + quotedIdentifier(name) +
                               " = :" + std::string(name);
            }
        }
        return "UPDATE " + quotedName(T::databaseTable) + " SET " + assignments + " WHERE id = :id";
    }();
    return sql;
}

} // namespace detail

// The record's columns in field order.
template <ZorvaRecord T>
[[nodiscard]] Columns encodeRow(const T &record) {
    Columns out;
    detail::forEachField<T>([&](const auto &f) {
        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
        out.emplace_back(f.name, RecordColumn<V>::encode(record.*(f.member), f.name));
    });
    return out;
}

// A row read strictly into the record.
template <ZorvaRecord T>
[[nodiscard]] T decodeRow(const Row &row) {
    T record;
    detail::forEachField<T>([&](const auto &f) {
        using V = typename std::remove_cvref_t<decltype(f)>::value_type;
        record.*(f.member) = RecordColumn<V>::decode(row.value(row.requiredIndex(f.name)), f.name);
    });
    return record;
}

// Every row of a query ("SELECT * FROM usage ...") read as records.
template <ZorvaRecord T>
[[nodiscard]] std::vector<T> fetchAll(Database &db, std::string_view sql,
                                      const StatementArguments &arguments = {}) {
    return db.fetchAll(sql, arguments, [](const Row &row) { return decodeRow<T>(row); });
}

// The rows of a query that decode as records, in row order; a row that does not decode is left
// out silently, so one damaged row never hides a whole list. Errors of the statement itself are
// thrown. A LIMIT in the statement counts the rows before any is left out.
template <ZorvaRecord T>
[[nodiscard]] std::vector<T> fetchReadable(Database &db, std::string_view sql,
                                           const StatementArguments &arguments = {}) {
    std::vector<T> out;
    db.forEachRow(sql, arguments, [&](const Row &row) {
        try {
            out.push_back(decodeRow<T>(row));
        } catch (const core::DecodingError &) {
            // Skipped: the list shows what can be read.
        }
    });
    return out;
}

template <ZorvaRecord T>
[[nodiscard]] std::optional<T> fetchOne(Database &db, std::string_view sql,
                                        const StatementArguments &arguments = {}) {
    return db.fetchOne(sql, arguments, [](const Row &row) { return decodeRow<T>(row); });
}

// The row whose id is `id`, or absent.
template <ZorvaRecord T>
[[nodiscard]] std::optional<T> find(Database &db, std::string_view id) {
    static const std::string sql =
        "SELECT * FROM " + quotedName(T::databaseTable) + " WHERE id = ?";
    return fetchOne<T>(db, sql, {std::string(id)});
}

// Inserts the record as a new row; a constraint failure (an id in use) throws SQLiteError.
template <ZorvaRecord T>
void insert(Database &db, const T &record) {
    std::vector<DatabaseValue> values;
    for (auto &column : encodeRow(record)) {
        values.push_back(std::move(column.second));
    }
    db.execute(detail::insertSQL<T>(), StatementArguments(std::move(values)));
}

// Deletes the rows whose id is `id`; true when one was deleted. Dependent rows follow the
// schema's foreign-key actions.
template <ZorvaRecord T>
bool remove(Database &db, std::string_view id) {
    static const std::string sql = "DELETE FROM " + quotedName(T::databaseTable) + " WHERE id = ?";
    db.execute(sql, {std::string(id)});
    return db.changesCount() > 0;
}

namespace detail {

// Rewrites every column but id of the row with the record's id; false when there is none. A
// row whose values do not change still counts as changed.
template <ZorvaRecord T>
bool updateRow(Database &db, const T &record) {
    StatementArguments arguments;
    for (auto &[name, value] : encodeRow(record)) {
        arguments.set(name, std::move(value));
    }
    db.execute(updateSQL<T>(), arguments);
    return db.changesCount() > 0;
}

} // namespace detail

// Rewrites every column but id of the row with the record's id; notFound ("This item") when
// there is none.
template <ZorvaRecord T>
void updateByID(Database &db, const T &record) {
    if (!detail::updateRow(db, record)) {
        throw ZorvaStoreError::notFound("This item");
    }
}

// Rewrites the row with the record's id, or inserts the record when there is none.
template <ZorvaRecord T>
void save(Database &db, const T &record) {
    if (!detail::updateRow(db, record)) {
        insert(db, record);
    }
}

} // namespace records
} // namespace zorva::persistence
