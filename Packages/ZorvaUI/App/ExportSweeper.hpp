#pragma once

#include <string_view>

namespace zorva::ui::ExportSweeper {

// Exports go into folders named this prefix and a new UUID, directly in the private temporary
// root (persistence::privateTemporaryRoot).
inline constexpr std::string_view prefix = "zorva-export-";

// Removes what earlier exports left behind: every item directly in the private temporary root
// whose name begins with the prefix (case-sensitive) and that belongs to this user, a folder
// with its contents. A link is removed as itself, never followed, so its target stays. Items
// that cannot be removed, and a root that cannot be listed, are skipped silently. Synchronous;
// touches only the file system.
void sweep() noexcept;

} // namespace zorva::ui::ExportSweeper
