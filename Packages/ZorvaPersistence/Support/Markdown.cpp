/*
 * Builds fenced code blocks and pipe tables as text, making sure the content cannot end the block
 * or the cell that holds it.
 */
#include "ZorvaPersistence/Support/Markdown.hpp"

#include <algorithm>

namespace zorva::persistence::Markdown {
namespace {

std::size_t longestBacktickRun(std::string_view text) {
    std::size_t longest = 0;
    std::size_t run = 0;
    for (const char c : text) {
        // Any other character resets the run, so only adjacent backticks add up.
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

std::string escapedCell(std::string_view cell) {
    std::string out;
    out.reserve(cell.size());
    // One pass over the input, so the backslashes added here are not escaped again.
    for (std::size_t i = 0; i < cell.size(); ++i) {
        const char c = cell[i];
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '|') {
            out += "\\|";
        } else if (c == '\r' && i + 1 < cell.size() && cell[i + 1] == '\n') {
            // A CR LF pair becomes one blank, not two; the line feed is skipped.
            out += ' ';
            ++i;
        } else if (c == '\n') {
            out += ' ';
        } else {
            out += c; // a lone carriage return stays
        }
    }
    return out;
}

std::string row(std::span<const std::string> cells) {
    std::string out = "| ";
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            out += " | ";
        }
        out += escapedCell(cells[i]);
    }
    out += " |";
    return out;
}

} // namespace

std::string fenced(std::string_view text, std::string_view language) {
    // Text without backticks gets a fence of 3, text with a run of 3 gets one of 4.
    const std::string fence(std::max<std::size_t>(3, longestBacktickRun(text) + 1), '`');
    std::string out = fence;
    out += language;
    out += '\n';
    out += text;
    // The closing fence counts only on a line of its own, so a missing final line feed is added.
    if (text.empty() || text.back() != '\n') {
        out += '\n';
    }
    out += fence;
    return out;
}

std::string table(std::span<const std::string> header,
                  std::span<const std::vector<std::string>> rows) {
    std::string out = row(header);
    out += "\n|";
    // One separator per header cell; two columns give "| --- | --- |".
    for (std::size_t i = 0; i < header.size(); ++i) {
        out += " --- |";
    }
    out += '\n';
    for (const auto &cells : rows) {
        out += row(cells);
        out += '\n';
    }
    return out;
}

} // namespace zorva::persistence::Markdown
