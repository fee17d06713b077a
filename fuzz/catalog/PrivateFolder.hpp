#pragma once

// One private folder (0700, made with mkdtemp under the runtime folder) per fuzzing process,
// emptied before each input and removed at exit.
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace zorva::fuzz {

inline const std::filesystem::path &privateFolder() {
    static const std::filesystem::path folder = [] {
        const char *base = std::getenv("XDG_RUNTIME_DIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/zorva-fuzz-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("no private folder");
        }
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(privateFolder(), ignored);
        });
        return std::filesystem::path(pattern);
    }();
    return folder;
}

// The private folder with nothing in it.
inline const std::filesystem::path &emptyPrivateFolder() {
    const std::filesystem::path &folder = privateFolder();
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        std::filesystem::remove_all(entry.path());
    }
    return folder;
}

} // namespace zorva::fuzz
