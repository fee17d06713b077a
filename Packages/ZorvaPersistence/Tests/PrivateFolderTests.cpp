/*
 * Checks where private folders are created and with which permissions, by changing the environment
 * variables that decide it. A table of environments runs through both makePrivateFolder and
 * privateTemporaryRoot, which must agree on the parent folder. The cases share one temporary root,
 * so folders made by one case are there for the next.
 */
#include "ScopedEnvironment.hpp"
#include "TemporaryDirectory.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

namespace zorva::persistence {
namespace {
namespace privateFolderTests {

using testing::ScopedEnvironment;
using testing::TemporaryDirectory;

// Uses lstat, so a symbolic link to a folder fails the check instead of passing as its target. The
// zeroed struct keeps the result defined when lstat fails, since EXPECT does not stop the
// function.
mode_t folderMode(const std::filesystem::path &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
    return info.st_mode & 0777;
}

TEST(PrivateFolder, GoesToTheRuntimeFolderElseTheCacheNeverTheSharedOne) {
    TemporaryDirectory root;
    std::filesystem::create_directory(root / "runtime");
    std::filesystem::create_directory(root / "home");
    const std::string runtime = (root / "runtime").string();
    const std::string cache = (root / "cache").string();
    const std::string home = (root / "home").string();
    struct Case {
        const char *name;
        // nullopt stands for a variable that is not set, as opposed to one set to an empty string.
        std::optional<std::string> runtime, cache, home;
        std::filesystem::path parent;
    };
    const std::vector<Case> cases{
        {"runtime first", runtime, cache, home, root / "runtime"},
        {"cache without a runtime folder, made when missing", std::nullopt, cache, home,
         root / "cache"},
        {"a runtime folder that is gone is not made", (root / "gone").string(), cache, home,
         root / "cache"},
        {"relative folders count as unset", "runtime", "cache", home, root / "home/.cache"},
        {"empty folders count as unset", "", "", home, root / "home/.cache"},
    };
    for (const auto &c : cases) {
        const ScopedEnvironment environment{
            {"XDG_RUNTIME_DIR", c.runtime}, {"XDG_CACHE_HOME", c.cache}, {"HOME", c.home}};
        const std::filesystem::path made = makePrivateFolder("ZorvaStore-");
        EXPECT_EQ(made.parent_path(), c.parent) << c.name;
        EXPECT_TRUE(made.filename().string().starts_with("ZorvaStore-")) << c.name;
        // The name is the prefix plus six characters, as in a mkdtemp template.
        EXPECT_EQ(made.filename().string().size(), std::string("ZorvaStore-XXXXXX").size());
        EXPECT_EQ(folderMode(made), 0700u) << c.name;
        // A second call with the same prefix must make a new folder, not reuse the first.
        EXPECT_NE(makePrivateFolder("ZorvaStore-"), made) << c.name;
        // Items of fixed names are found again where private folders go.
        EXPECT_EQ(privateTemporaryRoot(), c.parent) << c.name;
    }
    // Parents that had to be created are as closed to other users as the folders inside them.
    EXPECT_EQ(folderMode(root / "cache"), 0700u);
    EXPECT_EQ(folderMode(root / "home/.cache"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(root / "gone"));

    // A relative HOME counts as unset too, so no candidate is left: making a folder throws, while
    // asking for the root gives nullopt.
    const ScopedEnvironment nowhere{
        {"XDG_RUNTIME_DIR", std::nullopt}, {"XDG_CACHE_HOME", std::nullopt}, {"HOME", "home"}};
    EXPECT_THROW((void)makePrivateFolder("ZorvaStore-"), std::filesystem::filesystem_error);
    EXPECT_EQ(privateTemporaryRoot(), std::nullopt);
}

} // namespace privateFolderTests
} // namespace
} // namespace zorva::persistence
