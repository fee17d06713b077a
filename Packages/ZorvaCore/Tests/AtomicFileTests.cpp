/*
 * The fixture tests run writeFileAtomically against a real file system and then look at what is
 * left on disk: mode bits, contents, links and the number of directory entries. Each works in a
 * fresh folder made in SetUp and removed in TearDown, so entryCount sees only what that test left
 * there. The final test needs no folder, because atomicWriteDestination works from a name alone.
 */
#include "ZorvaCore/Support/AtomicFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zorva::core {
namespace {
namespace atomicFileTests {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "zorva-atomic-XXXXXX").string();
        // mkdtemp overwrites the trailing X characters in place, so the pattern must be a writable
        // string. Afterwards it holds the real folder name.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        m_folder = pattern;
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of the clean-up.
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }
    [[nodiscard]] const fs::path &folder() const { return m_folder; }
    [[nodiscard]] static std::string read(const fs::path &path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    [[nodiscard]] std::size_t entryCount() const {
        // Only direct entries count, dot files included, so a leftover temporary file would show
        // up here.
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(m_folder), fs::directory_iterator()));
    }

private:
    fs::path m_folder;
};

TEST_F(AtomicFileTest, WritesWithTheRequestedModeWhateverTheUmask) {
    // Under this umask a plain create with 0644 would end up as 0600, so the second mode is the
    // one that proves the point.
    const mode_t previous = ::umask(0077);
    for (const mode_t mode : {mode_t{0600}, mode_t{0644}}) {
        const fs::path file = folder() / ("file-" + std::to_string(mode));
        writeFileAtomically(file, std::string_view("contents"), mode);
        struct stat info {};
        ASSERT_EQ(::stat(file.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, mode);
        EXPECT_EQ(read(file), "contents");
    }
    ::umask(previous);
    EXPECT_EQ(entryCount(), 2u);
}

TEST_F(AtomicFileTest, ReplacesALinkAtTheDestinationAndLeavesItsTargetAlone) {
    const fs::path target = folder() / "target";
    writeFileAtomically(target, std::string_view("keep"));
    const fs::path link = folder() / "link";
    fs::create_symlink(target, link);

    writeFileAtomically(link, std::string_view("new"));
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(read(link), "new");
    EXPECT_EQ(read(target), "keep");
}

TEST_F(AtomicFileTest, AFailedWriteThrowsAndLeavesNoTemporaryFile) {
    // A directory that holds something cannot be replaced by a file, which makes the write fail at
    // its destination. The nested folder does not add to the entry count.
    fs::create_directory(folder() / "taken");
    fs::create_directory(folder() / "taken" / "inside");
    EXPECT_THROW(writeFileAtomically(folder() / "taken", std::string_view("x")),
                 fs::filesystem_error);
    EXPECT_THROW(writeFileAtomically(folder() / "missing" / "file", std::string_view("x")),
                 fs::filesystem_error);
    EXPECT_EQ(entryCount(), 1u);
}

// What a writer killed half-way leaves behind is told apart by its name alone.
TEST(AtomicWriteDestination, ReadsTheNameATemporaryFileWasToBecome) {
    EXPECT_EQ(atomicWriteDestination(".notes.txt.0F1E2D3C"), "notes.txt");
    EXPECT_EQ(atomicWriteDestination(".a.ABCDEF12"), "a");
    EXPECT_EQ(atomicWriteDestination("..A1B2C3D4"), std::nullopt);
    // Among the near misses are lower-case digits, seven digits instead of eight, no leading dot,
    // and a hyphen before the suffix.
    for (const char *other : {"notes.txt", ".notes.txt", ".notes.txt.0f1e2d3c", ".notes.0F1E2D3",
                              "notes.txt.0F1E2D3C", ".notes.txt-0F1E2D3C", ".0F1E2D3C", ""}) {
        EXPECT_EQ(atomicWriteDestination(other), std::nullopt) << other;
    }
}

} // namespace atomicFileTests
} // namespace
} // namespace zorva::core
