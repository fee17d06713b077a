#pragma once

#include <filesystem>

namespace zorva::persistence {

// Creates `folder` with mode 0700, and its missing parents as the umask makes them; succeeds
// when it exists as a folder, leaving it as it is. Failures are filesystem_error.
void createPrivateFolder(const std::filesystem::path &folder);

} // namespace zorva::persistence
