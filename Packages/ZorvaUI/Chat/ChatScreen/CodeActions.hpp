#pragma once

#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeBlocks.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::ui {

// The code blocks of the loaded messages in transcript order, whatever their role; the
// message being streamed contributes its live text. Parsed through the shared parser's cached
// chunks, the blocks the message views draw.
[[nodiscard]] std::vector<CodeBlockEntry>
conversationCodeBlocks(std::span<const persistence::MessageRecord> messages,
                       const std::optional<std::string> &streamingID, std::string_view liveText);

// The earlier block to compare `code` with: the reference point is the last block whose text
// is `code`; its partner the nearest block before it in the same language (compared lowercased,
// none counting as empty), else the block right before it. Absent when `code` is nowhere or
// only the first block.
[[nodiscard]] std::optional<CodeBlockEntry>
comparisonPartner(const std::vector<CodeBlockEntry> &blocks, std::string_view code,
                  const std::optional<std::string> &language);

} // namespace zorva::ui
