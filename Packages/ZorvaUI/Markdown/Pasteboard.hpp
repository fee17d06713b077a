#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zorva::ui::Pasteboard {

// Replaces the clipboard's contents with the text alone, as plain text.
void copy(std::string_view text);

// The plain text on the clipboard; absent when it holds none.
[[nodiscard]] std::optional<std::string> string();

} // namespace zorva::ui::Pasteboard
