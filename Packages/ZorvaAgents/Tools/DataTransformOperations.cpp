/*
 * Carries out the operations on the working state. apply() reads the operation's name and passes
 * the state on: pointer accepts a table or any JSON value, while the others need a table. Column
 * names go through existing(), which throws for an unknown one, before positions turn them into
 * indexes for the row loops. Operations that keep rows whole take the table by value and move the
 * rows, while select and group_by read it and build new ones. Sorting and grouping work on row
 * indexes and touch the rows themselves only at the end.
 */
#include "ZorvaAgents/ToolRuntime/ExactInt.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/DataTransform.hpp"
#include "ZorvaAgents/Tools/DataTransformValues.hpp"
#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <unordered_map>
#include <unordered_set>

namespace zorva::agents::DataTransform {
namespace {

using core::JSONValue;

// These shorten what error messages quote; they put no limit on the data.
constexpr std::size_t quotedColumnCharacters = 60;
constexpr std::size_t listedColumns = 40;
constexpr std::size_t listedKeys = 30;

std::string countText(std::size_t value) {
    return core::numbers::decimal(static_cast<std::int64_t>(value));
}

std::string join(const std::vector<std::string> &names, std::size_t most) {
    std::string out;
    for (std::size_t i = 0; i < std::min(most, names.size()); ++i) {
        out += (i > 0 ? ", " : "") + names[i];
    }
    return out;
}

// The cells of some columns of a row, as a key of unique or group_by.
using RowKey = std::vector<JSONValue>;
// Equality of keys is the vector's own, cell by cell, so JSONValue::hash() must agree with
// JSONValue's ==. Otherwise equal rows would not be found as the same key.
struct RowKeyHash {
    std::size_t operator()(const RowKey &key) const {
        std::size_t seed = key.size();
        for (const auto &value : key) {
            core::hashCombine(seed, value.hash());
        }
        return seed;
    }
};

// Copies the chosen cells in the order of `columns`. Each index must be below the row's size, as
// the access is not checked. Select uses the result as its output row.
RowKey rowKey(const std::vector<JSONValue> &row, const std::vector<std::size_t> &columns) {
    RowKey key;
    key.reserve(columns.size());
    for (const auto c : columns) {
        key.push_back(row[c]);
    }
    return key;
}

// Returns the number of columns when nothing matches, which is not a valid index. Callers either
// compare against it or pass a name that is known to exist.
std::size_t position(const Table &table, std::string_view name) {
    for (std::size_t c = 0; c < table.columns.size(); ++c) {
        if (core::text::canonicallyEqual(table.columns[c], name)) {
            return c;
        }
    }
    return table.columns.size();
}

std::vector<std::size_t> positions(const Table &table, const std::vector<std::string> &names) {
    std::vector<std::size_t> out;
    out.reserve(names.size());
    for (const auto &name : names) {
        out.push_back(position(table, name));
    }
    return out;
}

// The first repeated name of the list, if any.
const std::string *repeated(const std::vector<std::string> &names) {
    std::unordered_set<std::string> seen;
    for (const auto &name : names) {
        // The normal form makes equivalent spellings count as a repeat. The returned pointer leads
        // into `names` and lasts only as long as that list.
        if (!seen.insert(core::text::nfc(name)).second) {
            return &name;
        }
    }
    return nullptr;
}

// The column names under `key`: strings only, each a column, none twice.
std::vector<std::string> columns(const JSONValue &operation, const Table &table,
                                 std::string_view key, bool required) {
    std::vector<std::string> names;
    const auto *member = operation[key];
    if (const auto *elements = member ? member->arrayValue() : nullptr) {
        for (const auto &element : *elements) {
            if (const auto *name = element.stringValue()) {
                // Elements that are not strings are skipped, so a list of numbers alone ends up
                // empty and is treated like a missing list. existing() replaces the requested
                // spelling with the table's own.
                names.push_back(existing(*name, table));
            }
        }
    }
    if (names.empty()) {
        if (required) {
            throw ToolError("\u201c" + std::string(key) + "\u201d must list at least one column.");
        }
        // What an empty list means is up to the caller: unique compares all columns, and group_by
        // makes a single group.
        return names;
    }
    if (const auto *name = repeated(names)) {
        throw ToolError("the column \u201c" + *name + "\u201d is listed twice in \u201c" +
                        std::string(key) + "\u201d.");
    }
    return names;
}

std::string column(const JSONValue &operation, const Table &table, std::string_view key) {
    const auto *member = operation[key];
    const auto *name = member ? member->stringValue() : nullptr;
    if (!name) {
        throw ToolError("\u201c" + std::string(key) + "\u201d is required.");
    }
    return existing(*name, table);
}

Table select(const JSONValue &operation, const Table &table) {
    const auto names = columns(operation, table, "columns", true);
    const auto picked = positions(table, names);
    // The columns come out in the order the operation lists them, so select can also reorder a
    // table.
    Table out{names, {}};
    out.rows.reserve(table.rows.size());
    for (const auto &row : table.rows) {
        out.rows.push_back(rowKey(row, picked));
    }
    return out;
}

Table rename(const JSONValue &operation, Table table) {
    const auto *member = operation["mapping"];
    const auto *mapping = member ? member->objectValue() : nullptr;
    if (!mapping || mapping->empty()) {
        throw ToolError("\u201cmapping\u201d must be an object such as {\"old\": \"new\"}.");
    }
    // The map iterates in byte order, which is scalar order.
    for (const auto &[old, target] : *mapping) {
        // Each entry sees the renames made before it. With columns a and b, {"a": "c", "b": "a"}
        // works, as a is free by the second step; {"a": "b", "b": "c"} fails at the first step,
        // where b is still taken.
        const std::size_t at = position(table, existing(old, table));
        const auto *name = target.stringValue();
        if (!name || name->empty()) {
            throw ToolError("the new name for \u201c" + old + "\u201d must be a non-empty string.");
        }
        const std::size_t taken = position(table, *name);
        // A match at `at` itself is allowed, so a column can take an equivalent spelling of its
        // own name.
        if (taken != at && taken < table.columns.size()) {
            throw ToolError("a column named \u201c" + *name + "\u201d already exists.");
        }
        table.columns[at] = *name;
    }
    return table;
}

Table filter(const JSONValue &operation, Table table) {
    const std::size_t at = position(table, column(operation, table, "column"));
    const auto *opMember = operation["operator"];
    const auto *op = opMember ? opMember->stringValue() : nullptr;
    if (!op) {
        throw ToolError("\u201coperator\u201d is required (==, !=, <, <=, >, >=, contains).");
    }
    const auto *value = operation["value"];
    if (!value) {
        throw ToolError("\u201cvalue\u201d is required.");
    }
    // The column names leave the table here, so the position had to be looked up before this line.
    // Only the rows are read from now on.
    Table out{std::move(table.columns), {}};
    for (auto &row : table.rows) {
        if (matches(row[at], *op, *value)) {
            out.rows.push_back(std::move(row));
        }
    }
    return out;
}

// A stable merge sort of positions that stays within bounds whatever `less` answers: the mixed
// number-or-text order is not transitive across kinds ("9" < "10" < "1a" < "9").
template <class Less>
void stableSort(std::vector<std::size_t> &order, Less less) {
    const std::size_t n = order.size();
    std::vector<std::size_t> buffer(n);
    // Sorted runs of 1, 2, 4 and so on are merged in pairs until one run covers everything. For n
    // = 5 the passes have widths 1, 2 and 4.
    for (std::size_t width = 1; width < n; width *= 2) {
        for (std::size_t low = 0; low < n; low += 2 * width) {
            // Clipping to n deals with a short tail. For n = 5, width 2 and low 4, middle and high
            // are both 5, so the second run is empty and the last item is just copied.
            const std::size_t middle = std::min(low + width, n);
            const std::size_t high = std::min(low + 2 * width, n);
            std::size_t i = low, j = middle, k = low;
            while (i < middle && j < high) {
                // The right-hand item goes first only if it is strictly less, so ties keep their
                // order. The loop conditions alone bound the indexes, whatever the comparison
                // says.
                buffer[k++] = less(order[j], order[i]) ? order[j++] : order[i++];
            }
            while (i < middle) {
                buffer[k++] = order[i++];
            }
            while (j < high) {
                buffer[k++] = order[j++];
            }
        }
        // The merged runs are in the buffer; the swap makes them the input of the next pass, and
        // after the last pass the result.
        order.swap(buffer);
    }
}

Table sort(const JSONValue &operation, Table table) {
    const auto by = positions(table, columns(operation, table, "by", true));
    const auto *descendingMember = operation["descending"];
    // A missing or non-boolean member means ascending.
    const bool descending = descendingMember && descendingMember->boolValue() == true;
    // Row r's keys at r * by.size().
    std::vector<OrderKey> keys;
    // Keys are worked out once per cell here rather than again in each comparison.
    keys.reserve(table.rows.size() * by.size());
    for (const auto &row : table.rows) {
        for (const auto c : by) {
            keys.push_back(orderKey(row[c]));
        }
    }
    std::vector<std::size_t> order(table.rows.size());
    for (std::size_t r = 0; r < order.size(); ++r) {
        order[r] = r;
    }
    stableSort(order, [&](std::size_t a, std::size_t b) {
        for (std::size_t k = 0; k < by.size(); ++k) {
            // With two sort columns, the second key of row 3 is at 3 * 2 + 1 = 7. The first column
            // in which the rows differ decides.
            const int c = compareKeys(keys[a * by.size() + k], keys[b * by.size() + k]);
            if (c != 0) {
                return descending ? c > 0 : c < 0;
            }
        }
        // Rows equal in every key are less in neither direction, so they keep their original order
        // in a descending sort as well.
        return false;
    });
    Table out{std::move(table.columns), {}};
    out.rows.reserve(order.size());
    for (const auto r : order) {
        // `order` holds each index exactly once, so no row is moved from twice.
        out.rows.push_back(std::move(table.rows[r]));
    }
    return out;
}

Table unique(const JSONValue &operation, Table table) {
    auto names = columns(operation, table, "columns", false);
    if (names.empty()) {
        // Without a list, rows count as duplicates only if all their cells are equal.
        names = table.columns;
    }
    const auto at = positions(table, names);
    std::unordered_set<RowKey, RowKeyHash> seen;
    Table out{std::move(table.columns), {}};
    for (auto &row : table.rows) {
        // The first row with a given key is the one kept. The key is a copy of the cells, so
        // moving the row afterwards leaves the set intact.
        if (seen.insert(rowKey(row, at)).second) {
            out.rows.push_back(std::move(row));
        }
    }
    return out;
}

Table slice(const JSONValue &operation, Table table, bool fromEnd) {
    const auto *member = operation["n"];
    const auto n = member ? exactInt(*member) : std::nullopt;
    if (!n || *n < 0) {
        throw ToolError("\u201cn\u201d must be a whole number, zero or more.");
    }
    // The test above rules out negative numbers, so the cast cannot wrap. An n beyond the table's
    // size keeps all rows.
    const std::size_t kept = std::min(static_cast<std::size_t>(*n), table.rows.size());
    // With 10 rows and n = 3, head starts at row 0 and tail at row 7. Moving the column names
    // below does not disturb these row iterators.
    const auto first =
        fromEnd ? table.rows.end() - static_cast<std::ptrdiff_t>(kept) : table.rows.begin();
    return Table{std::move(table.columns),
                 {std::make_move_iterator(first),
                  std::make_move_iterator(first + static_cast<std::ptrdiff_t>(kept))}};
}

enum class Function { count, sum, mean, min, max };
// The order must match Function: aggregate() casts a name's index to the enum, and result() casts
// the enum back to an index.
constexpr std::array<std::string_view, 5> functionNames = {"count", "sum", "mean", "min", "max"};

struct Aggregate {
    Function function;
    std::optional<std::size_t> column; // only count may go without
    std::string name;
};

// Reads one entry of the aggregates list. The output column is called by "as" if that is a string,
// else by function and column as in sum_price, else plain count.
Aggregate aggregate(const JSONValue &element, const Table &table) {
    const auto *functionMember = element["function"];
    const auto *functionText = functionMember ? functionMember->stringValue() : nullptr;
    const auto found = functionText ? std::find(functionNames.begin(), functionNames.end(),
                                                std::string_view(*functionText))
                                    : functionNames.end();
    if (found == functionNames.end()) {
        throw ToolError("each aggregate needs \u201cfunction\u201d: count, sum, mean, min or max.");
    }
    const auto function = static_cast<Function>(found - functionNames.begin());
    const std::string functionName(*found);
    Aggregate out{function, std::nullopt, functionName};
    const auto *columnMember = element["column"];
    if (const auto *name = columnMember ? columnMember->stringValue() : nullptr) {
        const auto spelled = existing(*name, table);
        out.column = position(table, spelled);
        out.name = functionName + "_" + spelled;
    } else if (function != Function::count) {
        throw ToolError("the aggregate \u201c" + functionName +
                        "\u201d needs a \u201ccolumn\u201d.");
    }
    const auto *as = element["as"];
    if (const auto *name = as ? as->stringValue() : nullptr) {
        out.name = *name;
    }
    return out;
}

// Computes one aggregate for one group, whose members are given as row indexes into the table.
JSONValue result(const Aggregate &aggregate, const Table &table,
                 const std::vector<std::size_t> &rows) {
    // aggregate() lets only count through without a column, so this is the group's size with nulls
    // included. For the cells 5, null, 7 it gives 3, whereas count on that column gives 2.
    if (!aggregate.column) {
        return rows.size();
    }
    const std::size_t c = *aggregate.column;
    switch (aggregate.function) {
    case Function::count:
        return static_cast<std::size_t>(std::count_if(
            rows.begin(), rows.end(), [&](std::size_t r) { return !table.rows[r][c].isNull(); }));
    case Function::sum:
    case Function::mean: {
        double total = 0;
        std::size_t numbers = 0;
        for (const auto r : rows) {
            // Cells that are not numeric are left out of both the total and the divisor: 4, "x", 6
            // has the sum 10 and the mean 5.
            if (const auto number = numeric(table.rows[r][c])) {
                total += *number;
                ++numbers;
            }
        }
        // One check after the loop is enough, because a total that has become infinite or NaN does
        // not become finite again by adding.
        if (!std::isfinite(total)) {
            throw ToolError("the " +
                            std::string(functionNames[static_cast<int>(aggregate.function)]) +
                            " of \u201c" + table.columns[c] + "\u201d is too large to represent.");
        }
        if (aggregate.function == Function::sum) {
            return total;
        }
        // Without any number the mean is null, which avoids dividing by zero, while the sum above
        // is 0.
        return numbers == 0 ? JSONValue() : JSONValue(total / static_cast<double>(numbers));
    }
    case Function::min:
    case Function::max: {
        const JSONValue *best = nullptr;
        OrderKey bestKey;
        for (const auto r : rows) {
            const auto &value = table.rows[r][c];
            if (value.isNull()) {
                continue;
            }
            auto key = orderKey(value);
            // bestKey is compared only once `best` is set, so its initial value plays no part.
            // Both tests are strict, so among equal cells the earliest row's value is kept.
            const int order = best ? compareKeys(key, bestKey) : 0;
            if (!best || (aggregate.function == Function::min ? order < 0 : order > 0)) {
                best = &value;
                bestKey = std::move(key);
            }
        }
        return best ? *best : JSONValue();
    }
    }
    return {};
}

// Both members are optional. Without "by" every row has the same empty key and falls into one
// group, and without a list of aggregates group() falls back to a count.
Table groupBy(const JSONValue &operation, const Table &table) {
    const auto by = columns(operation, table, "by", false);
    const auto *member = operation["aggregates"];
    const auto *list = member ? member->arrayValue() : nullptr;
    return group(table, by, list ? *list : JSONValue::Array{});
}

[[noreturn]] void needsRows() {
    throw ToolError("this operation needs rows (an array of objects or a CSV), but the current "
                    "value is not a table. Use \u201cpointer\u201d to reach the array first.");
}

// An optionally signed decimal index below `count`.
std::optional<std::size_t> arrayIndex(std::string_view token, std::size_t count) {
    std::string_view digits = token;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    const auto first = digits.find_first_not_of('0');
    // Nothing but zeros, so the index is 0 with or without a sign. It still fails on an empty
    // array.
    if (first == std::string_view::npos) {
        return count > 0 ? std::optional<std::size_t>(0) : std::nullopt;
    }
    // Other negative numbers are refused; there is no counting back from the end.
    if (token.front() == '-') {
        return std::nullopt;
    }
    const auto value = core::numbers::parseInt(digits.substr(first));
    // The first digit left is not zero, so a parsed value is at least 1 and the unsigned cast
    // keeps it.
    if (!value || static_cast<std::uint64_t>(*value) >= count) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(*value);
}

std::string replacedAll(std::string text, std::string_view from, std::string_view to) {
    // The search goes on behind the inserted text, so a replacement is not replaced again. `from`
    // must not be empty, as an empty text is found at every position.
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A reference token with its escapes undone, "~1" before "~0".
std::string decoded(std::string_view token) {
    // "~01" stands for the key "~1": the first step finds no "~1" in it and the second turns "~0"
    // into "~". The other order would end in "/".
    return replacedAll(replacedAll(std::string(token), "~1", "/"), "~0", "~");
}

} // namespace

std::string existing(std::string_view name, const Table &table) {
    const std::size_t at = position(table, name);
    if (at == table.columns.size()) {
        throw ToolError("there is no column \u201c" +
                        std::string(core::text::prefix(name, quotedColumnCharacters)) +
                        "\u201d. Columns: " + join(table.columns, listedColumns) + ".");
    }
    return table.columns[at];
}

// Groups appear in the order of their first row. Grouping the cities Rome, Oslo, Rome gives the
// keys Rome and Oslo with the members 0, 2 and 1. Each name in `by` must be a column of the table,
// as groupBy() has made sure, because the positions are used unchecked.
Table group(const Table &table, const std::vector<std::string> &by,
            const JSONValue::Array &aggregates) {
    std::vector<Aggregate> parsed;
    for (const auto &element : aggregates) {
        parsed.push_back(aggregate(element, table));
    }
    if (parsed.empty()) {
        parsed.push_back({Function::count, std::nullopt, "count"});
    }
    Table out{by, {}};
    for (const auto &entry : parsed) {
        out.columns.push_back(entry.name);
    }
    // Group columns and aggregates share one set of names, so grouping by a column called count
    // clashes with the default count.
    if (repeated(out.columns)) {
        throw ToolError("two output columns would have the same name; set \u201cas\u201d on the "
                        "aggregates.");
    }
    const auto at = positions(table, by);
    std::unordered_map<RowKey, std::size_t, RowKeyHash> index;
    std::vector<RowKey> keys;
    std::vector<std::vector<std::size_t>> members;
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        auto key = rowKey(table.rows[r], at);
        // keys.size() is the number a new group would get, and it is stored only if the key is
        // new. The map takes a copy of the key, so the original can be moved into `keys` below.
        const auto [found, added] = index.try_emplace(key, keys.size());
        if (added) {
            keys.push_back(std::move(key));
            members.emplace_back();
        }
        members[found->second].push_back(r);
    }
    // A table without rows has no groups, so the result has its columns but no rows, even when
    // `by` is empty.
    out.rows.reserve(keys.size());
    for (std::size_t g = 0; g < keys.size(); ++g) {
        // The group's key becomes the start of its output row, and the aggregates follow in the
        // order of the column names set above.
        auto row = std::move(keys[g]);
        for (const auto &entry : parsed) {
            row.push_back(result(entry, table, members[g]));
        }
        out.rows.push_back(std::move(row));
    }
    return out;
}

JSONValue pointer(std::string_view path, const JSONValue &value) {
    if (path.empty()) {
        return value;
    }
    if (path == "/") {
        const auto *object = value.objectValue();
        const auto *member = object ? value[""] : nullptr;
        return member ? *member : value;
    }
    if (path.front() != '/') {
        throw ToolError("a JSON pointer starts with \u201c/\u201d, for example /items/0/name.");
    }
    // The walk moves a pointer through the caller's value and copies only the final target.
    const JSONValue *current = &value;
    std::string reached;
    std::size_t start = 1;
    while (true) {
        // After the last slash find() returns npos, which min() turns into the end of the path.
        // "/items/0" gives "items" from 1 to 6 and "0" from 7 to 8.
        const std::size_t end = std::min(path.find('/', start), path.size());
        const std::string_view token = path.substr(start, end - start);
        // Collects the tokens as written, escapes included, so an error quotes the path up to the
        // step that failed.
        reached += "/";
        reached += token;
        if (const auto *elements = current->arrayValue()) {
            const auto at = arrayIndex(token, elements->size());
            if (!at) {
                throw ToolError("nothing at " + reached + ": the array has " +
                                countText(elements->size()) + " item(s), indexed from 0.");
            }
            current = &(*elements)[*at];
        } else if (const auto *members = current->objectValue()) {
            // Escapes are undone only after the split, so "a~1b" looks up the single key "a/b"
            // rather than taking two steps.
            const auto *member = (*current)[decoded(token)];
            if (!member) {
                std::vector<std::string> names;
                for (const auto &entry : *members) {
                    names.push_back(entry.first);
                }
                throw ToolError("nothing at " + reached + ": the object has the keys " +
                                join(names, listedKeys) + ".");
            }
            current = member;
        } else {
            throw ToolError("nothing at " + reached +
                            ": the value before it is not an object or an array.");
        }
        if (end == path.size()) {
            return *current;
        }
        // For a path that ends in a slash this equals path.size(), which substr() still accepts,
        // so the last token is empty.
        start = end + 1;
    }
}

State apply(const JSONValue &operation, State state) {
    const auto *opMember = operation["op"];
    const auto *nameText = opMember ? opMember->stringValue() : nullptr;
    // A missing or non-string name becomes empty text, which matches none of the operations below.
    const std::string_view name = nameText ? std::string_view(*nameText) : std::string_view();
    if (name == "pointer") {
        const auto *pathMember = operation["path"];
        const auto *path = pathMember ? pathMember->stringValue() : nullptr;
        if (!path) {
            throw ToolError("\u201cpath\u201d is required, for example /items/0/name.");
        }
        // A table is first written as an array of row objects, so "/0/name" reaches a cell of the
        // first row. The temporary array lives until the statement ends, and pointer() returns a
        // value of its own. lift() then makes a table of the target if it can.
        if (const auto *table = std::get_if<Table>(&state)) {
            return lift(pointer(*path, json(*table)));
        }
        return lift(pointer(*path, std::get<JSONValue>(state)));
    }
    auto *table = std::get_if<Table>(&state);
    // This test precedes the remaining name checks, so on a value that is not a table even an
    // unknown name is answered with the need for rows.
    if (!table) {
        needsRows();
    }
    if (name == "select") {
        return select(operation, *table);
    }
    // The table is moved out of `state`, which belongs to this call and is not read again.
    if (name == "rename") {
        return rename(operation, std::move(*table));
    }
    if (name == "filter") {
        return filter(operation, std::move(*table));
    }
    if (name == "sort") {
        return sort(operation, std::move(*table));
    }
    if (name == "unique") {
        return unique(operation, std::move(*table));
    }
    if (name == "head" || name == "tail") {
        return slice(operation, std::move(*table), name == "tail");
    }
    if (name == "group_by") {
        return groupBy(operation, *table);
    }
    throw ToolError("unknown operation. Use select, rename, filter, sort, group_by, unique, head, "
                    "tail or pointer.");
}

} // namespace zorva::agents::DataTransform
