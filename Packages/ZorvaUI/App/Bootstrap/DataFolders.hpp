#pragma once

#include <filesystem>

namespace zorva::ui {

// $XDG_DATA_HOME (default ~/.local/share), created when missing; throws the file system's
// error when it cannot be resolved or made.
[[nodiscard]] std::filesystem::path applicationSupportFolder();
// Inside the application-support folder: "TEVK Zorva/Data". Makes nothing.
[[nodiscard]] std::filesystem::path dataFolder(const std::filesystem::path &support);
// Makes the data folder and the application's folder that holds it (mode 0700, their missing
// parents as the umask makes them) and takes group and other access away from those an earlier
// run left open: they hold the user's conversations. Failures to make them are the file
// system's error.
void makeDataFolder(const std::filesystem::path &data);

} // namespace zorva::ui
