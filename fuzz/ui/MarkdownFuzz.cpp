// Message text as the transcript renders it: chunked, cached and parsed, whole and resumed as
// a streaming answer grows, within the parser's nesting and table bounds.
#include "ZorvaUI/Markdown/MarkdownModel.hpp"
#include "ZorvaUI/Markdown/MarkdownParser.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <variant>

using namespace zorva::ui;

namespace {

// Counts levels with the innermost run as one: plain text gives 1, strong text inside emphasis
// gives 3, and an empty list gives 0.
int inlineDepth(const MDInlines &runs) {
    int deepest = 0;
    for (const MDInline &run : runs) {
        const MDInlines *children = nullptr;
        if (const auto *emphasis = std::get_if<MDInline::Emphasis>(&run.value)) {
            children = &emphasis->children;
        } else if (const auto *strong = std::get_if<MDInline::Strong>(&run.value)) {
            children = &strong->children;
        } else if (const auto *struck = std::get_if<MDInline::Strikethrough>(&run.value)) {
            children = &struck->children;
        } else if (const auto *link = std::get_if<MDInline::Link>(&run.value)) {
            children = &link->children;
        }
        deepest = std::max(deepest, children ? 1 + inlineDepth(*children) : 1);
    }
    return deepest;
}

// The deepest block nesting, and checks each table against the cell bounds on the way.
int blockDepth(const std::vector<MDBlock> &blocks) {
    int deepest = 0;
    for (const MDBlock &block : blocks) {
        int inner = 0;
        if (const auto *quote = std::get_if<MDBlock::Quote>(&block.value)) {
            inner = blockDepth(quote->blocks);
        } else if (const auto *list = std::get_if<MDBlock::List>(&block.value)) {
            // Items lie side by side, so the deepest one counts, not their sum.
            for (const MDListItem &item : list->items) {
                inner = std::max(inner, blockDepth(item.blocks));
            }
        } else if (const auto *table = std::get_if<MDBlock::Table>(&block.value)) {
            const std::size_t columns = table->table.columnCount();
            // The added row is the header, which rows does not hold: 3 columns with 4 rows count
            // as 15 cells.
            if (columns > MarkdownParser::maxTableCellsPerLine ||
                columns * (table->table.rows.size() + 1) > MarkdownParser::maxTableCells) {
                __builtin_trap();
            }
        } else if (const auto *paragraph = std::get_if<MDBlock::Paragraph>(&block.value)) {
            // One more than maxDepth, because inlineDepth also counts the plain run inside the
            // innermost container.
            if (inlineDepth(paragraph->inlines) > MarkdownParser::maxDepth + 1) {
                __builtin_trap();
            }
        }
        (void)block.plainText();
        deepest = std::max(deepest, 1 + inner);
    }
    return deepest;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    // Static, so the same parser and whatever it keeps from earlier inputs serve the next one; a
    // result must not depend on what came before.
    static MarkdownParser parser(64, 1U << 20U);
    const std::string_view whole(reinterpret_cast<const char *>(data), size);
    const MarkdownParser::Tail full = parser.chunks(whole, 0, 0);
    for (const MDChunk &chunk : full.chunks) {
        if (blockDepth(chunk.blocks) > MarkdownParser::maxDepth + 1) {
            __builtin_trap();
        }
    }
    // The answer streamed: a first part, then the whole resumed where the first part allows.
    const std::size_t cut = size == 0 ? 0 : data[0] % (size + 1);
    // The cut lies between 0 and size, both included: with 10 bytes and a first byte of 65, 65 %
    // 11 cuts at 10, so the first part is already the whole.
    const MarkdownParser::Tail first = parser.chunks(whole.substr(0, cut), 0, 0);
    if (first.resume) {
        const MarkdownParser::Tail rest =
            parser.chunks(whole, first.resume->offset, first.resume->id);
        // The resumed chunks must equal the last chunks of the full parse. Their number is
        // compared first, since stepping back further than full.chunks is long would leave the
        // vector.
        if (rest.chunks.size() > full.chunks.size() ||
            !std::equal(rest.chunks.begin(), rest.chunks.end(),
                        full.chunks.end() - static_cast<std::ptrdiff_t>(rest.chunks.size()))) {
            __builtin_trap();
        }
    }
    (void)MarkdownParser::parse(MarkdownParser::repaired(whole));
    return 0;
}
