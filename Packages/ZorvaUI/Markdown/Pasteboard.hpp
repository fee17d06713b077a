#pragma once

#include <string_view>

namespace zorva::ui::Pasteboard {

// Replaces the clipboard's contents with the text alone, as plain text.
void copy(std::string_view text);

} // namespace zorva::ui::Pasteboard
