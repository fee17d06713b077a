/*
 * Makes a uniquely named folder with mkdtemp and ties its life to an object, whose destructor
 * deletes the whole tree.
 */
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zorva::local::testing {

// A private folder for one test, removed with the object.
class TestFolder {
public:
    TestFolder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "zorva-local-XXXXXX").string();
        m_path = ::mkdtemp(pattern.data());
    }
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;
    ~TestFolder() {
        // Taking an error_code stops a failed removal from throwing in the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    [[nodiscard]] const std::filesystem::path &path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

} // namespace zorva::local::testing
