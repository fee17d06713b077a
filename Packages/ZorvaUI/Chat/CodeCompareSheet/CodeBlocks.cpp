/*
 * Flattens the code blocks of a Markdown block tree into one list in document order. The walk goes
 * down through quotes and list items, and the other kinds of block add nothing.
 */
#include "ZorvaUI/Chat/CodeCompareSheet/CodeBlocks.hpp"

#include <type_traits>
#include <variant>

namespace zorva::ui {

std::vector<CodeBlockEntry> codeBlocks(const MDBlock &block) {
    std::vector<CodeBlockEntry> out;
    appendCodeBlocks(std::span(&block, 1), out);
    return out;
}

// Adds to `out` without clearing it, so nested calls share one list: a quote with code A, then a
// list item with code B, gives A, B.
void appendCodeBlocks(std::span<const MDBlock> blocks, std::vector<CodeBlockEntry> &out) {
    for (const MDBlock &block : blocks) {
        std::visit(
            [&out](const auto &value) {
                using V = std::decay_t<decltype(value)>;
                if constexpr (std::is_same_v<V, MDBlock::Code>) {
                    out.push_back({value.language, value.text});
                } else if constexpr (std::is_same_v<V, MDBlock::Quote>) {
                    appendCodeBlocks(value.blocks, out);
                } else if constexpr (std::is_same_v<V, MDBlock::List>) {
                    for (const MDListItem &item : value.items) {
                        appendCodeBlocks(item.blocks, out);
                    }
                }
            },
            block.value);
    }
}

} // namespace zorva::ui
