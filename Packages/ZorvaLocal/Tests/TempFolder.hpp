/*
 * Gives tests a scratch folder tied to an object's lifetime, and a free function that writes a
 * file at a full path, making its folders first.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zorva::local::testing {

// A private folder (mkdtemp, mode 0700) removed with everything in it when the value ends.
class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zorva-local-XXXXXX");
        // mkdtemp replaces the X characters in place, so it needs a writable buffer and pattern
        // holds the real folder name afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_path = pattern;
    }
    // A copy would name the same folder, and the first of the two to end would remove it for both.
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    ~TempFolder() {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }

    [[nodiscard]] const std::filesystem::path &path() const noexcept { return m_path; }

    void write(std::string_view name, std::string_view contents) const {
        std::ofstream out(m_path / name, std::ios::binary | std::ios::trunc);
        out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    }

private:
    std::filesystem::path m_path;
};

// Writes a file whole, creating its folders.
inline void writeFile(const std::filesystem::path &path, std::string_view contents) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
}

} // namespace zorva::local::testing
