#include "ZorvaPersistence/Records/ArenaEntryRecord.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace zorva::persistence {

std::string ArenaEntryRecord::blindLabel() const {
    constexpr std::string_view letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (revealOrder >= static_cast<std::int64_t>(letters.size())) {
        // Unsigned, so the largest stored order still gives its successor.
        return fmt::format("Model {}", static_cast<std::uint64_t>(revealOrder) + 1);
    }
    const auto index = static_cast<std::size_t>(std::max<std::int64_t>(revealOrder, 0));
    return fmt::format("Model {}", letters[index]);
}

} // namespace zorva::persistence
