/*
 * Checks file digests against the sha256sum and git programs, which must be on the PATH, and
 * against fixed values for empty input. Each test writes its files into the fixture's temporary
 * folder, then looks at the digest, at how often the callback was asked, or at the exception.
 */
#include "TempFolder.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace zorva::local {
namespace {
namespace fileDigestTests {

namespace fs = std::filesystem;

// The first word a command prints.
std::string firstWordOf(const std::string &command) {
    const std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return {};
    }
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe.get())) {
        out += buffer;
    }
    // sha256sum puts a space after the digest and git a newline, so the cut handles both. A
    // command that prints nothing gives an empty string, which matches no digest.
    return out.substr(0, out.find_first_of(" \n"));
}

std::string patterned(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // By itself i * 131 repeats every 256 bytes; the i / 4099 term shifts the pattern as it
        // goes, so that swapped or repeated blocks are more likely to change the digest.
        bytes[i] = static_cast<char>((i * 131 + i / 4099) & 0xFF);
    }
    return bytes;
}

class FileDigestTest : public ::testing::Test {
protected:
    fs::path write(const std::string &name, const std::string &bytes) {
        temp.write(name, bytes);
        return temp.path() / name;
    }
    testing::TempFolder temp;
};

// The expected asks are the size over chunkBytes, rounded up: an exact chunk asks once, one byte
// more asks twice, and an empty file never asks.
TEST_F(FileDigestTest, MatchesTheStandardToolsAndAsksOncePerChunk) {
    const struct {
        const char *name;
        std::size_t size;
        int asks;
    } cases[] = {
        {"empty", 0, 0},
        {"small", 1000, 1},
        {"one-chunk", FileDigest::chunkBytes, 1},
        {"chunk-and-a-byte", FileDigest::chunkBytes + 1, 2},
    };
    for (const auto &c : cases) {
        const fs::path file = write(c.name, patterned(c.size));
        int asks = 0;
        const std::string digest = FileDigest::sha256(file, [&] {
            ++asks;
            return true;
        });
        EXPECT_EQ(digest, firstWordOf("sha256sum '" + file.string() + "'")) << c.name;
        EXPECT_EQ(asks, c.asks) << c.name;
        EXPECT_EQ(FileDigest::gitBlobSHA1(file),
                  firstWordOf("git hash-object '" + file.string() + "'"))
            << c.name;
    }
    // These constants hold without the external tools. Git hashes a header before the content, so
    // its value isn't the plain SHA-1 of nothing.
    EXPECT_EQ(FileDigest::sha256(write("e", ""), [] { return true; }),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(FileDigest::gitBlobSHA1(write("e", "")), "e69de29bb2d1d6434b8b29ae775ad8c2e48c5391");
}

// The file spans three chunks. The callback agrees once and refuses the second time, so a count of
// 2 shows that no further chunk was asked for.
TEST_F(FileDigestTest, AStopEndsTheDigestBeforeTheChunkIsHashed) {
    const fs::path file = write("big", patterned(FileDigest::chunkBytes * 2 + 5));
    int asks = 0;
    EXPECT_THROW((void)FileDigest::sha256(file, [&] { return ++asks < 2; }),
                 core::CancellationError);
    EXPECT_EQ(asks, 2);
    EXPECT_THROW((void)FileDigest::sha256(file, [] { return false; }), core::CancellationError);
}

TEST_F(FileDigestTest, MissingLinkedAndFolderPathsFailToOpen) {
    const fs::path target = write("target", "content");
    // The link points at a readable file, so only its being a link can make the digest fail.
    fs::create_symlink(target, temp.path() / "link");
    fs::create_directory(temp.path() / "folder");
    for (const char *name : {"missing", "link", "folder"}) {
        const fs::path path = temp.path() / name;
        EXPECT_THROW((void)FileDigest::sha256(path, [] { return true; }), fs::filesystem_error)
            << name;
        EXPECT_THROW((void)FileDigest::gitBlobSHA1(path), fs::filesystem_error) << name;
    }
}

} // namespace fileDigestTests
} // namespace
} // namespace zorva::local
