#pragma once

#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

// Reshaping of a small table passed as text: CSV or JSON in, a fixed list of operations, CSV or
// JSON out. No formulas and no code; every function is pure and throws ToolError.
namespace zorva::agents::DataTransform {

inline constexpr std::size_t maxInputBytes = 1'000'000;
// Data rows of a CSV; elements of a JSON array that can become a table.
inline constexpr std::size_t maxRows = 10'000;
inline constexpr std::size_t maxColumns = 500;
// Columns times data rows.
inline constexpr std::size_t maxCells = 400'000;
inline constexpr std::size_t maxOperations = 16;

// Column names, unique under canonical equivalence, and each row's cells: one per column, in
// column order. A missing cell is held as null, which it reads, compares and writes as anyway.
struct Table {
    std::vector<std::string> columns;
    std::vector<std::vector<core::JSONValue>> rows;

    static constexpr auto fields() {
        return std::tuple{core::field("columns", &Table::columns),
                          core::field("rows", &Table::rows)};
    }
    friend bool operator==(const Table &a, const Table &b) { return core::equalFields(a, b); }
};

// The working value between operations: a table, or JSON that is not one.
using State = std::variant<Table, core::JSONValue>;

enum class Format { csv, json };

[[nodiscard]] std::string_view rawValue(Format format) noexcept;
[[nodiscard]] std::optional<Format> formatFromRawValue(std::string_view text) noexcept;

// The whole call: read (detecting the format when none is given), apply each operation in turn,
// write in the output format (by default the input's). `delimiter` is one character; an empty one
// stands for the comma.
[[nodiscard]] std::string run(std::string_view input, std::optional<Format> inputFormat,
                              const core::JSONValue::Array &operations,
                              std::optional<Format> outputFormat, std::string_view delimiter);

// JSON when the text, after white space, begins with a bracket and parses whole; else CSV.
[[nodiscard]] Format detect(std::string_view input);

// Header and data rows, the cells typed (empty as null, plain decimal numbers as numbers).
[[nodiscard]] Table tableFromCSV(std::string_view text, std::string_view delimiter);
// A table when the value is an array of objects or of scalars within the limits; else the value.
[[nodiscard]] State lift(const core::JSONValue &value);
// One object per row holding every column, null where the row has no value.
[[nodiscard]] core::JSONValue json(const Table &table);
[[nodiscard]] std::string render(const State &state, Format format, std::string_view delimiter);

// The text of a cell as the output and the comparisons use it: empty for null, numbers in the
// tools' one number form, strings as they are, arrays and objects as compact JSON.
[[nodiscard]] std::string text(const core::JSONValue &value);

// One operation applied to the state.
[[nodiscard]] State apply(const core::JSONValue &operation, State state);

// The table's own spelling of the column, or a failure naming the columns there are.
[[nodiscard]] std::string existing(std::string_view name, const Table &table);
// The number a number or a short numeric string stands for.
[[nodiscard]] std::optional<double> numeric(const core::JSONValue &value);
// -1, 0 or 1: nulls last, numbers by value, everything else by text.
[[nodiscard]] int compare(const core::JSONValue &a, const core::JSONValue &b);
// Whether the cell passes the filter; throws for an unknown operator.
[[nodiscard]] bool matches(const core::JSONValue &cell, std::string_view op,
                           const core::JSONValue &value);
[[nodiscard]] Table group(const Table &table, const std::vector<std::string> &by,
                          const core::JSONValue::Array &aggregates);
// JSON Pointer lookup; "/" on a value without an empty-named member and signed or zero-padded
// indexes are accepted.
[[nodiscard]] core::JSONValue pointer(std::string_view path, const core::JSONValue &value);

} // namespace zorva::agents::DataTransform

template <>
struct std::hash<zorva::agents::DataTransform::Table>
    : zorva::core::FieldHash<zorva::agents::DataTransform::Table> {};
