#pragma once

#include <cstdint>
#include <string_view>

namespace zorva::core {

struct PromptMessage;

// Token counts without a tokenizer: a fixed rule over bytes and CJK characters.
namespace TokenEstimator {

// Counted for every attached image, whatever its size.
inline constexpr std::int64_t imageAllowance = 1200;

// ceil(bytes / 3.6) + ceil(cjk / 1.6), where CJK scalars are counted apart from the UTF-8 bytes
// of every other scalar. Linear in the text's length; allocates nothing.
[[nodiscard]] std::int64_t estimate(std::string_view text) noexcept;

// The text plus 4, the image allowances, tool calls (identifier, name, arguments and provider
// state as compact JSON) and, for a tool result, the tool name.
[[nodiscard]] std::int64_t estimate(const PromptMessage &message);

} // namespace TokenEstimator
} // namespace zorva::core
