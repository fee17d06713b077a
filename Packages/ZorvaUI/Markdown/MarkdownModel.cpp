/*
 * Flattens the parsed model to plain text and measures tables. Blocks and inlines each visit their
 * variant, and the join helpers call back into plainText for children, so the text is gathered
 * depth first. Separators go between pieces and never after the last one. Part of the model is
 * dropped on the way: emphasis, heading levels, link addresses and list checkboxes leave no trace.
 */
#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include "ZorvaCore/Support/Overloaded.hpp"

#include <algorithm>
#include <charconv>

namespace zorva::ui {

namespace {

using core::Overloaded;

std::string joinedInlines(const MDInlines &runs) {
    std::string out;
    for (const MDInline &run : runs) {
        out += run.plainText();
    }
    return out;
}

// An empty block still gets its separator: "a", an empty paragraph and "b" give "a\n\nb".
std::string joinedBlocks(const std::vector<MDBlock> &blocks) {
    std::string out;
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        if (i > 0) {
            out += '\n';
        }
        out += blocks[i].plainText();
    }
    return out;
}

// 24 characters hold any 64-bit value, whose longest form is 20 with the sign, so the error code
// needs no check. to_chars writes no terminating null; result.ptr marks the end.
std::string decimal(long long value) {
    char buffer[24];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

// Cells are parted by tabs and rows by newlines: header A, B over row 1, 2 gives "A\tB\n1\t2". A
// short row is not padded to the column count.
std::string tablePlainText(const MDTable &table) {
    std::string out;
    const auto line = [&out](const std::vector<MDInlines> &cells) {
        for (std::size_t i = 0; i < cells.size(); ++i) {
            if (i > 0) {
                out += '\t';
            }
            out += joinedInlines(cells[i]);
        }
    };
    line(table.header);
    for (const auto &row : table.rows) {
        out += '\n';
        line(row);
    }
    return out;
}

} // namespace

std::string MDInline::plainText() const {
    return std::visit(Overloaded{
                          [](const Text &run) { return run.text; },
                          [](const Emphasis &run) { return joinedInlines(run.children); },
                          [](const Strong &run) { return joinedInlines(run.children); },
                          [](const Strikethrough &run) { return joinedInlines(run.children); },
                          [](const Code &run) { return run.text; },
                          [](const Link &run) { return joinedInlines(run.children); },
                          [](const Image &run) { return run.alt; },
                          [](const Math &run) {
                              // The marks are put back around the source, two dollar signs for a
                              // display formula and one otherwise.
                              const char *mark = run.display ? "$$" : "$";
                              return mark + run.source + mark;
                          },
                          [](const LineBreak &) { return std::string("\n"); },
                          [](const SoftBreak &) { return std::string(" "); },
                      },
                      value);
}

// A header of 2 cells over a row of 3 counts 3 columns; a table without cells counts 0.
std::size_t MDTable::columnCount() const noexcept {
    std::size_t count = header.size();
    for (const auto &row : rows) {
        count = std::max(count, row.size());
    }
    return count;
}

std::string MDBlock::plainText() const {
    return std::visit(Overloaded{
                          [](const Paragraph &block) { return joinedInlines(block.inlines); },
                          [](const Heading &block) { return joinedInlines(block.inlines); },
                          [](const Code &block) { return block.text; },
                          [](const Quote &block) { return joinedBlocks(block.blocks); },
                          [](const List &block) {
                              std::string out;
                              for (std::size_t i = 0; i < block.items.size(); ++i) {
                                  if (i > 0) {
                                      out += '\n';
                                  }
                                  // Numbers count up from `start`: a list starting at 3 reads "3.
                                  // ", "4. ". Adding as long long keeps a start near the int limit
                                  // from overflowing. An empty item still gets its marker.
                                  out += block.ordered
                                             ? decimal(static_cast<long long>(block.start) +
                                                       static_cast<long long>(i)) +
                                                   ". "
                                             : std::string("\u2022 ");
                                  // Further blocks of an item follow on new lines, without
                                  // indentation or a marker of their own.
                                  out += joinedBlocks(block.items[i].blocks);
                              }
                              return out;
                          },
                          [](const Table &block) { return tablePlainText(block.table); },
                          [](const Rule &) { return std::string("\u2014\u2014\u2014"); },
                          [](const Math &block) { return "$$" + block.source + "$$"; },
                          [](const HTML &block) { return block.text; },
                      },
                      value);
}

} // namespace zorva::ui
