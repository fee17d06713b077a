#pragma once

#include <filesystem>
#include <string_view>

namespace zorva::persistence {

// Creates `folder` with mode 0700, and its missing parents as the umask makes them; succeeds
// when it exists as a folder, leaving it as it is. Failures are filesystem_error.
void createPrivateFolder(const std::filesystem::path &folder);

// A new folder only the user can enter (mode 0700), made by mkdtemp as `prefix` and six random
// characters in the user's runtime folder ($XDG_RUNTIME_DIR) when it takes one, else in the
// cache folder ($XDG_CACHE_HOME, else ~/.cache, made 0700 when missing); a variable that is
// empty or not an absolute path counts as unset. Never in the shared temporary folder. The
// caller removes it.
[[nodiscard]] std::filesystem::path makePrivateFolder(std::string_view prefix);

} // namespace zorva::persistence
