/*
 * Shortens text by characters, not bytes, so a cut never counts a multi-byte character twice; the
 * ToolOutput overload runs its text through the same cut and keeps the error flag.
 */
#include "ZorvaAgents/ToolRuntime/OutputLimiter.hpp"

#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <algorithm>

namespace zorva::agents::OutputLimiter {

Capped cap(std::string_view text, std::int64_t maxCharacters) {
    // The floor comes before the cast, so a zero or negative limit becomes 64 and not a huge
    // unsigned number.
    const auto limit = static_cast<std::size_t>(std::max(maxCharacters, smallestLimit));
    const auto total = core::text::characterCount(text);
    if (limit >= total) {
        return {std::string(text), false};
    }
    std::string capped(core::text::prefix(text, limit));
    capped += '\n';
    capped += markerPrefix;
    // 250 characters cut at 100 end in “100 of 250 characters shown]”; the marker comes on top of
    // the limit.
    capped += ' ' + core::numbers::decimal(static_cast<std::int64_t>(limit)) + " of " +
              core::numbers::decimal(static_cast<std::int64_t>(total)) + " characters shown]";
    return {std::move(capped), true};
}

ToolOutput cap(const ToolOutput &output, std::int64_t maxCharacters) {
    auto capped = cap(output.text, maxCharacters);
    return {std::move(capped.text), output.isError, capped.truncated || output.truncated};
}

} // namespace zorva::agents::OutputLimiter
