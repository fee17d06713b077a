#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

// Markdown building blocks of the export files (not the renderer's Markdown model).
namespace zorva::persistence::Markdown {

// A fenced code block whose fence is longer than any backtick run in the text (at least
// three); no line feed after the closing fence.
[[nodiscard]] std::string fenced(std::string_view text, std::string_view language);

// A pipe table with "\" and "|" escaped and line breaks in cells turned into blanks; rows are
// not padded to the header's width. Ends with a line feed.
[[nodiscard]] std::string table(std::span<const std::string> header,
                                std::span<const std::vector<std::string>> rows);

} // namespace zorva::persistence::Markdown
