#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Delimited text: a reader that keeps quoted fields whole and a writer that quotes what needs
// it. The delimiter is one character, given as its UTF-8 text; an empty one stands for the comma.
namespace zorva::agents::CSV {

// The records of the text, each a list of fields; empty lines are skipped. Throws ToolError for
// text after a closing quote, a quote never closed, and more than `maxRows` records after the
// header.
[[nodiscard]] std::vector<std::vector<std::string>>
parse(std::string_view text, std::string_view delimiter, std::size_t maxRows);

// The field, quoted when it holds the delimiter, a quote or a line break, or begins or ends with
// a space.
[[nodiscard]] std::string escape(std::string_view field, std::string_view delimiter);
// Appends one record of escaped fields, without a line break.
void appendLine(std::string &out, const std::vector<std::string> &fields,
                std::string_view delimiter);
// The records joined by CR LF, with no break after the last.
[[nodiscard]] std::string write(const std::vector<std::vector<std::string>> &lines,
                                std::string_view delimiter);

} // namespace zorva::agents::CSV
