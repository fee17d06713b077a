#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// What a share sheet's closing removes: the export folders it names (folder names directly in
// the root, others are ignored) and every other export folder that no Hold keeps, so that a
// later export's file, or one still being written, stays. Otherwise as sweep(). Returns how
// many export items went.
int sweepClosing(const std::vector<std::string> &folders) noexcept;

// Keeps one export folder (a name directly in the root) out of sweepClosing() for its life;
// taken before the folder is made. Any thread.
class Hold {
public:
    explicit Hold(std::string folder);
    ~Hold();
    Hold(const Hold &) = delete;
    Hold &operator=(const Hold &) = delete;

    [[nodiscard]] const std::string &folder() const noexcept { return m_folder; }

private:
    std::string m_folder;
};

} // namespace zorva::ui::ExportSweeper
