#pragma once

#include "ZorvaUI/Markdown/MarkdownModel.hpp"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zorva::ui {

// One fenced code block of a message: its fence language (absent when the fence names none)
// and its code.
struct CodeBlockEntry {
    std::optional<std::string> language;
    std::string text;

    friend bool operator==(const CodeBlockEntry &, const CodeBlockEntry &) = default;
};

// The fenced code blocks inside a block, depth first in document order: quotes and list items
// contribute their children's; code spans in text are not code blocks.
[[nodiscard]] std::vector<CodeBlockEntry> codeBlocks(const MDBlock &block);

// The same for a run of blocks, appended to `out` in order.
void appendCodeBlocks(std::span<const MDBlock> blocks, std::vector<CodeBlockEntry> &out);

} // namespace zorva::ui
