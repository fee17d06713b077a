#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

namespace zorva::bench {

// Where benchmark runs keep their files: $ZORVA_BENCH_DIR when set (a tmpfs there leaves the
// disk's flushes out of the figures), else the temporary folder.
inline std::filesystem::path scratchBase() {
    const char *chosen = std::getenv("ZORVA_BENCH_DIR");
    return chosen != nullptr && *chosen != '\0' ? std::filesystem::path(chosen)
                                                : std::filesystem::temp_directory_path();
}

// A private folder for a benchmark run's files ("<name>-XXXXXX" under `base`), removed with
// everything in it when the value ends.
class ScratchFolder {
public:
    explicit ScratchFolder(std::string_view name, const std::filesystem::path &base =
                                                      std::filesystem::temp_directory_path()) {
        std::string pattern = (base / (std::string(name) + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_path = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    ScratchFolder(const ScratchFolder &) = delete;
    ScratchFolder &operator=(const ScratchFolder &) = delete;
    [[nodiscard]] const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace zorva::bench
