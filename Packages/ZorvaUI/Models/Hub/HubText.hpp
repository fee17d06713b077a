#pragma once

// The Hub pages' texts from the other modules' UTF-8 strings and byte counts.

#include "ZorvaUI/Shared/Formatting.hpp"

#include <QString>

#include <cstdint>
#include <string_view>

namespace zorva::ui::hubtext {

[[nodiscard]] inline QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

[[nodiscard]] inline QString bytes(std::int64_t count) {
    return formattedByteCount(count);
}

} // namespace zorva::ui::hubtext
