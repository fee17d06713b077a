#pragma once

#include <filesystem>

namespace zorva::ui {

// $XDG_DATA_HOME (default ~/.local/share), created when missing; throws the file system's
// error when it cannot be resolved or made.
[[nodiscard]] std::filesystem::path applicationSupportFolder();
// Inside the application-support folder: "TEVK Zorva/Data". Makes nothing.
[[nodiscard]] std::filesystem::path dataFolder(const std::filesystem::path &support);

} // namespace zorva::ui
