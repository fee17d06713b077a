#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// The CSV dialect of every export: RFC 4180 quoting, CR LF line ends, and a guard that keeps
// spreadsheets from reading a value as a formula.
namespace zorva::persistence::CSVWriter {

// One value as a field: an apostrophe in front of a would-be formula (a text starting with
// "=", "+", "-", "@", tab or carriage return that is not wholly a number), then quoted when it
// holds a comma, a quotation mark or a line break, or starts or ends with a blank.
[[nodiscard]] std::string field(std::string_view value);

// The fields joined with "," and no line end.
[[nodiscard]] std::string line(std::span<const std::string> values);

// The header line and one line per row, each ended by CR LF; rows keep their own length.
[[nodiscard]] std::string document(std::span<const std::string> header,
                                   std::span<const std::vector<std::string>> rows);

} // namespace zorva::persistence::CSVWriter
