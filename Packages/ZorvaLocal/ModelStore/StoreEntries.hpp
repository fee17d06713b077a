#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Listing and presence tests of the models folder that never follow a link.
namespace zorva::local::storeEntries {

// The names directly inside a folder; none when it cannot be listed.
[[nodiscard]] std::vector<std::string> names(const std::filesystem::path &folder);
// Whether anything, a dangling link included, is at the path.
[[nodiscard]] bool exists(const std::filesystem::path &path);

} // namespace zorva::local::storeEntries
