/*
 * Reads CSV or JSON text into a working state, passes it through the operations and writes it out
 * again. run() checks the size limits, repairs the encoding and settles the format, then feeds the
 * state through apply() once per operation and gives the last one to render(). JSON becomes a
 * table through lift() if its shape and size allow it and otherwise stays a JSON value, whereas
 * CSV over a limit throws. Cells get their types in cell() on the way in and become text again in
 * text().
 */
#include "ZorvaAgents/Tools/DataTransform.hpp"

#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/CSV.hpp"
#include "ZorvaAgents/Tools/CalcValue.hpp"
#include "ZorvaAgents/Tools/Calculator.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>
#include <unordered_set>

namespace zorva::agents::DataTransform {
namespace {

using core::JSONValue;
using core::numbers::decimal;

// Cells longer than this stay strings.
constexpr std::size_t longestNumberCell = 24;
// Larger tables are written as compact JSON.
constexpr std::size_t mostPrettyRows = 50;

std::string count(std::size_t value) {
    return decimal(static_cast<std::int64_t>(value));
}

// Canonically equivalent spellings, such as a precomposed é and an e with a combining accent, get
// the same key. ASCII is already in normal form and skips the normaliser.
std::string canonicalKey(std::string_view name) {
    return core::text::isASCII(name) ? std::string(name) : core::text::nfc(name);
}

bool isDigit(char c) noexcept {
    return c >= '0' && c <= '9';
}

// -?(0|[1-9][0-9]*)(\.[0-9]+)?([eE][+-]?[0-9]+)?, the whole text.
bool isPlainNumber(std::string_view s) noexcept {
    std::size_t i = 0;
    const auto digits = [&] {
        const std::size_t start = i;
        while (i < s.size() && isDigit(s[i])) {
            ++i;
        }
        // False when no digit was read, which is how "1." and "1e" are refused below.
        return i > start;
    };
    if (i < s.size() && s[i] == '-') {
        ++i;
    }
    // A leading zero must stand alone. "007" stops after its first digit, fails the end test with
    // i = 1 of 3, and so stays a string with its zeros kept.
    if (i < s.size() && s[i] == '0') {
        ++i;
    } else if (i < s.size() && s[i] >= '1' && s[i] <= '9') {
        digits();
    } else {
        return false;
    }
    if (i < s.size() && s[i] == '.') {
        ++i;
        if (!digits()) {
            return false;
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            ++i;
        }
        if (!digits()) {
            return false;
        }
    }
    return i == s.size();
}

JSONValue cell(std::string field) {
    if (field.empty()) {
        return nullptr;
    }
    if (field.size() <= longestNumberCell && isPlainNumber(field)) {
        const auto number = core::numbers::parseDouble(field, core::numbers::OutOfRange::saturated);
        // A result that is not finite is refused, and the field keeps its original text.
        if (number && std::isfinite(*number)) {
            return *number;
        }
    }
    return field;
}

// Header fields trimmed, empty ones named by position, repeats suffixed _2, _3, ... on the same
// base.
std::vector<std::string> columnNames(const std::vector<std::string> &header) {
    std::vector<std::string> names;
    std::unordered_set<std::string> taken;
    names.reserve(header.size());
    for (std::size_t i = 0; i < header.size(); ++i) {
        std::string base(core::text::trimmed(header[i], core::text::TrimSet::blanks));
        if (base.empty()) {
            base = "column_" + count(i + 1);
        }
        std::string name = base;
        // Each candidate is tested again, so a generated name cannot clash with an earlier one.
        // The header a, a, a_2 becomes a, a_2, a_2_2.
        for (std::size_t suffix = 2; taken.contains(canonicalKey(name)); ++suffix) {
            name = base + "_" + count(suffix);
        }
        taken.insert(canonicalKey(name));
        names.push_back(std::move(name));
    }
    return names;
}

// Works in two passes: the first collects the columns in order of first appearance, the second
// fills the rows. Every element must be an object, which lift() has checked, because objectValue()
// is dereferenced without a test. An absent result means that a limit was passed.
std::optional<Table> tableFromObjects(const JSONValue::Array &elements) {
    Table table;
    std::unordered_map<std::string, std::size_t> index;
    for (const auto &element : elements) {
        for (const auto &member : *element.objectValue()) {
            // The size before the push is the position the new column will get. The spelling met
            // first becomes the column's name.
            if (index.try_emplace(canonicalKey(member.first), table.columns.size()).second) {
                table.columns.push_back(member.first);
                if (table.columns.size() > maxColumns) {
                    return std::nullopt;
                }
            }
        }
    }
    // With at most 500 columns and the 10,000 rows lift() lets through, the product cannot
    // overflow. 50 columns by 9,000 rows makes 450,000 cells and is refused.
    if (table.columns.size() * elements.size() > maxCells) {
        return std::nullopt;
    }
    table.rows.reserve(elements.size());
    for (const auto &element : elements) {
        auto &row = table.rows.emplace_back(table.columns.size());
        for (const auto &[key, value] : *element.objectValue()) {
            row[index.at(canonicalKey(key))] = value;
        }
    }
    return table;
}

JSONValue object(const std::vector<std::string> &columns, const std::vector<JSONValue> &row) {
    JSONValue::Object members;
    for (std::size_t c = 0; c < columns.size(); ++c) {
        members.emplace(columns[c], c < row.size() ? row[c] : JSONValue());
    }
    return members;
}

// The compact text of json(table), one row object at a time.
std::string compactJSON(const Table &table) {
    std::string out = "[";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        if (r > 0) {
            out += ',';
        }
        // The row object is a temporary that ends with this statement, so a large table is not
        // held a second time as a full JSON tree.
        out += object(table.columns, table.rows[r]).serialized(false);
    }
    return out + "]";
}

// The parsed value when the text is JSON by its first character, else absent.
std::optional<JSONValue> parsedWhenBracketed(std::string_view input) {
    const auto start = core::text::trimmed(input);
    if (start.empty() || (start.front() != '[' && start.front() != '{')) {
        return std::nullopt;
    }
    // A CSV whose header starts with "[id]" passes the bracket test but does not parse, so the
    // result is absent and it is still read as CSV.
    return JSONValue::parse(input);
}

} // namespace

std::string_view rawValue(Format format) noexcept {
    return format == Format::csv ? "csv" : "json";
}

std::optional<Format> formatFromRawValue(std::string_view text) noexcept {
    if (text == "csv") {
        return Format::csv;
    }
    if (text == "json") {
        return Format::json;
    }
    return std::nullopt;
}

std::string run(std::string_view input, std::optional<Format> inputFormat,
                const JSONValue::Array &operations, std::optional<Format> outputFormat,
                std::string_view delimiter) {
    if (input.size() > maxInputBytes) {
        throw ToolError("The input is " + count(input.size()) + " bytes; the limit is " +
                        count(maxInputBytes) + ". Reduce it or work on a part of it.");
    }
    if (operations.size() > maxOperations) {
        throw ToolError("At most " + count(maxOperations) + " operations are allowed in one call.");
    }
    // Owns the mended text that `text` may point into, so it must live as long as `text` is used.
    // For valid input it stays empty and the input is not copied.
    const std::string repaired =
        core::text::isValidUTF8(input) ? std::string() : core::text::repairedUTF8(input);
    const std::string_view text = repaired.empty() ? input : std::string_view(repaired);

    std::optional<JSONValue> parsed;
    if (!inputFormat) {
        parsed = parsedWhenBracketed(text);
        inputFormat = parsed ? Format::json : Format::csv;
    } else if (*inputFormat == Format::json) {
        // A format given as JSON is binding: text that does not parse is an error, with no
        // fallback to CSV.
        parsed = JSONValue::parse(text);
        if (!parsed) {
            throw ToolError("The input is not valid JSON.");
        }
    }
    State state = parsed ? lift(*parsed) : State(tableFromCSV(text, delimiter));
    // The state now holds what it needs, so the parsed value is released before the operations
    // run.
    parsed.reset();

    for (std::size_t i = 0; i < operations.size(); ++i) {
        try {
            // The state is moved into apply(). If that throws, the emptied state is not read
            // again, because the catch block throws too.
            state = apply(operations[i], std::move(state));
        } catch (const ToolError &error) {
            const auto *name = operations[i]["op"];
            const auto *nameText = name ? name->stringValue() : nullptr;
            // Operations are counted from 1, and "?" replaces a name that is absent or not a
            // string.
            throw ToolError("Operation " + count(i + 1) + " (" + (nameText ? *nameText : "?") +
                            "): " + error.message());
        }
    }
    // *inputFormat is set on every path by now, either by the caller or by the detection above.
    return render(state, outputFormat.value_or(*inputFormat), delimiter);
}

Format detect(std::string_view input) {
    return parsedWhenBracketed(input) ? Format::json : Format::csv;
}

Table tableFromCSV(std::string_view text, std::string_view delimiter) {
    auto records = CSV::parse(text, delimiter, maxRows);
    if (records.empty()) {
        throw ToolError("The CSV is empty.");
    }
    const std::size_t columns = records.front().size();
    if (columns > maxColumns) {
        throw ToolError("The CSV has " + count(columns) + " columns; the limit is " +
                        count(maxColumns) + ".");
    }
    // The records are not empty here, so the subtraction cannot wrap; a header alone gives 0 data
    // rows.
    const std::size_t dataRows = records.size() - 1;
    if (columns * dataRows > maxCells) {
        throw ToolError("The CSV has " + count(columns) + " columns and " + count(dataRows) +
                        " rows, more than " + count(maxCells) + " cells; reduce the input.");
    }
    Table table;
    table.columns = columnNames(records.front());
    table.rows.reserve(dataRows);
    for (std::size_t r = 1; r < records.size(); ++r) {
        auto &fields = records[r];
        // The header fixes the width. A longer record has fields without a column and is refused,
        // while a shorter one is padded. Records are counted with the header as 1, so the first
        // data row is reported as record 2.
        if (fields.size() > columns) {
            throw ToolError("CSV record " + count(r + 1) + " has " + count(fields.size()) +
                            " fields but the header has " + count(columns) + ".");
        }
        // The row starts at full width with null cells, so fields missing at its end need no
        // further step.
        auto &row = table.rows.emplace_back(columns);
        for (std::size_t c = 0; c < fields.size(); ++c) {
            row[c] = cell(std::move(fields[c]));
        }
        // Swapping with an empty vector frees the record's memory at once, which clear() need not
        // do, so raw fields and typed cells are not both held for the whole table.
        std::vector<std::string>().swap(fields);
    }
    return table;
}

// An empty, oversized or mixed array comes back unchanged, as does an array of objects over the
// column or cell limit. Only the pointer operation then works on it.
State lift(const JSONValue &value) {
    const auto *elements = value.arrayValue();
    if (!elements || elements->empty() || elements->size() > maxRows) {
        return value;
    }
    const auto isObject = [](const JSONValue &e) { return e.kind() == JSONValue::Kind::object; };
    const auto isScalar = [](const JSONValue &e) {
        return e.kind() != JSONValue::Kind::object && e.kind() != JSONValue::Kind::array;
    };
    if (std::all_of(elements->begin(), elements->end(), isObject)) {
        if (auto table = tableFromObjects(*elements)) {
            return std::move(*table);
        }
        return value;
    }
    if (std::all_of(elements->begin(), elements->end(), isScalar)) {
        // A list of scalars becomes one column: [1, 2] turns into two rows under "value", and is
        // written as objects if the output is JSON.
        Table table{{"value"}, {}};
        table.rows.reserve(elements->size());
        for (const auto &element : *elements) {
            table.rows.push_back({element});
        }
        return table;
    }
    return value;
}

JSONValue json(const Table &table) {
    JSONValue::Array objects;
    objects.reserve(table.rows.size());
    for (const auto &row : table.rows) {
        objects.push_back(object(table.columns, row));
    }
    return objects;
}

std::string render(const State &state, Format format, std::string_view delimiter) {
    const auto *table = std::get_if<Table>(&state);
    // A value that is not a table has no columns to write, so it goes out as JSON even when CSV
    // was asked for.
    if (!table) {
        return std::get<JSONValue>(state).serialized(true);
    }
    if (format == Format::json) {
        // 50 rows are still indented; from 51 on the text is compact.
        return table->rows.size() <= mostPrettyRows ? json(*table).serialized(true)
                                                    : compactJSON(*table);
    }
    std::string out;
    CSV::appendLine(out, table->columns, delimiter);
    std::vector<std::string> fields(table->columns.size());
    for (const auto &row : table->rows) {
        for (std::size_t c = 0; c < fields.size(); ++c) {
            fields[c] = c < row.size() ? text(row[c]) : std::string();
        }
        // The break is written before each row, so this function adds none after the last one, and
        // a table without rows gives the header alone.
        out += "\r\n";
        CSV::appendLine(out, fields, delimiter);
    }
    return out;
}

std::string text(const JSONValue &value) {
    switch (value.kind()) {
    case JSONValue::Kind::null:
        return {};
    case JSONValue::Kind::boolean:
        return *value.boolValue() ? "true" : "false";
    case JSONValue::Kind::number:
        // Sharing the calculator's format means that a whole cell such as 3.0 is written as 3.
        return Calculator::format(CalcValue::real(*value.doubleValue()));
    case JSONValue::Kind::string:
        return *value.stringValue();
    case JSONValue::Kind::array:
    case JSONValue::Kind::object:
        return value.serialized(false);
    }
    return {};
}

} // namespace zorva::agents::DataTransform
