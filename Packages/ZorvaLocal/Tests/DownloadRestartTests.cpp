/*
 * These tests check that a download survives the end of the process or of the coordinator that ran
 * it. One starts this same test binary again as a child, kills it in the middle of a file and
 * continues in the parent; the other pauses, destroys the coordinator and builds a new one on the
 * same folder. Nothing but the folder on disk passes from the first half to the second. The two
 * differ in what a restart may do by itself: an interrupted download continues, one paused by the
 * user waits.
 */
#include "DownloadPipelineFixture.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadCoordinator.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char **environ;

namespace zorva::local {
namespace {
namespace downloadRestartTests {

namespace fs = std::filesystem;
using testing::patternBytes;
using testing::readWhole;

// Where the child process downloads; set only in the child.
constexpr const char *childRootVariable = "ZORVA_DOWNLOAD_CHILD_ROOT";
constexpr const char *source = "https://models.example/tiny/";
// The position must lie beyond the end of the config and inside the weights. The config has 22
// bytes and passes untouched, while the weights stop halfway through their 3'000'000 bytes.
constexpr std::int64_t heldAt = 1'500'000;

// The child and the parent each build these files for themselves and must get identical bytes,
// since the parent completes and compares a file whose first half the child wrote.
testing::DownloadPipelineTest::Files restartFiles() {
    return {{"config.json", R"({"model_type":"llama"})"},
            {"model.safetensors", patternBytes(3'000'000, 11)}};
}

// Besides returning the plan it registers the files on the given transport. Callers that discard
// the result want only that, because the plan itself is then read back from disk.
DownloadPlan restartPlan(testing::MemoryDownloadTransport &transport) {
    const auto files = restartFiles();
    for (const auto &[path, contents] : files) {
        transport.serve(std::string(source) + path, contents);
    }
    return testing::planFor("tiny", files, source);
}

DownloadConfiguration quietConfiguration() {
    DownloadConfiguration configuration;
    configuration.freeSpace = [](const fs::path &) { return std::optional<std::int64_t>{}; };
    return configuration;
}

// The child's half: a download held in the middle of the weights until the process is killed.
TEST(DownloadRestartChild, DownloadsUntilKilled) {
    // In an ordinary run the variable is not set and the test skips itself; without that check it
    // would wait forever in the loop below.
    const char *root = std::getenv(childRootVariable);
    if (root == nullptr) {
        GTEST_SKIP() << "runs only as the child of KilledMidFileResumesFromThePartialFile";
    }
    auto transport = std::make_shared<testing::MemoryDownloadTransport>();
    // The hold has to be in place before the download starts, or the transfer could run past it.
    transport->holdAt(heldAt);
    DownloadCoordinator downloads(ModelStore(root), transport, quietConfiguration());
    (void)downloads.start(restartPlan(*transport));
    transport->waitUntilHeld();
    // A handled signal makes the pause return, so it is repeated until the kill ends the process.
    for (;;) {
        ::pause();
    }
}

TEST(DownloadRestartTest, KilledMidFileResumesFromThePartialFile) {
    const testing::TempFolder folder;
    const ModelStore store(folder.path() / "Models");
    const fs::path partial = store.stagingDirectory("tiny") / "model.safetensors.partial";

    // The variable carries the store's root, already including "Models", and the child opens its
    // store on exactly that path.
    const std::string variable = std::string(childRootVariable) + "=" + store.root().string();
    std::vector<std::string> environment{variable};
    for (char **entry = environ; *entry != nullptr; ++entry) {
        environment.emplace_back(*entry);
    }
    // These pointers lead into the strings above, so the list of strings must be complete before
    // the first one is taken; a later push could move them.
    std::vector<char *> envp;
    for (std::string &entry : environment) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    // The link names the running executable, so the child is this same binary, narrowed by the
    // filter to a single test. The filter must follow if that test is renamed.
    std::string self = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DownloadRestartChild.DownloadsUntilKilled";
    char *argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, envp.data()), 0);

    // The child has written the first part of the weights once the partial file holds it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    // The wait ends when the partial file has exactly the held size or when the time is up. The
    // size check after the kill tells these two outcomes apart.
    while (ModelStore::fileSize(partial) != heldAt && std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        // With WNOHANG a result of zero means that the child is still running. Its own id would
        // mean that it has ended, and then waiting on would be pointless.
        ASSERT_EQ(::waitpid(child, &status, WNOHANG), 0) << "the child ended early";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(child, SIGKILL);
    int status = 0;
    // This call blocks until the child is gone and collects it, so the child no longer writes to
    // the folder when the parent opens it.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Confirms that the child died from a signal and did not leave by a normal exit, which could
    // have run cleanup code.
    ASSERT_TRUE(WIFSIGNALED(status));
    ASSERT_EQ(ModelStore::fileSize(partial), heldAt);
    EXPECT_FALSE(fs::exists(store.directory("tiny"))) << "nothing installed yet";

    // The new transport has no hold, so the second half can run to its end.
    auto transport = std::make_shared<testing::MemoryDownloadTransport>();
    (void)restartPlan(*transport);
    DownloadCoordinator downloads(store, transport, quietConfiguration());
    const auto restored = downloads.restore();
    ASSERT_EQ(restored.size(), 1u);
    // Restoring reports the download as paused and does not start it by itself; the call to
    // continue does that, and returns the ids it started.
    EXPECT_EQ(restored[0].phase, DownloadStatus::Phase::paused());
    // The finished config counts in full and the weights up to the hold: 22 + 1'500'000 =
    // 1'500'022 bytes.
    EXPECT_EQ(restored[0].bytesDone,
              static_cast<std::int64_t>(restartFiles()[0].second.size()) + heldAt);
    EXPECT_EQ(downloads.continueInterrupted(), std::vector<std::string>{"tiny"});
    EXPECT_EQ(downloads.waitUntilSettled("tiny")->phase, DownloadStatus::Phase::completed());

    const auto requests = transport->requests();
    ASSERT_EQ(requests.size(), 1u) << "the config was finished before the kill";
    EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(heldAt) + "-");
    for (const auto &[path, contents] : restartFiles()) {
        EXPECT_EQ(readWhole(store.directory("tiny") / path), contents) << path;
    }
    EXPECT_FALSE(fs::exists(store.stagingDirectory("tiny")));
}

// A paused download outlives its coordinator: a new one on the same folder restores it paused,
// leaves it paused at start, and its resume asks only for the bytes after those on disk.
TEST(DownloadRestartTest, PausedThenRestartedResumesWithARange) {
    for (const DownloadTransferMode mode :
         {DownloadTransferMode::automatic, DownloadTransferMode::foregroundOnly}) {
        SCOPED_TRACE(mode == DownloadTransferMode::automatic ? "automatic" : "foregroundOnly");
        const testing::TempFolder folder;
        const ModelStore store(folder.path() / "Models");
        const fs::path partial = store.stagingDirectory("tiny") / "model.safetensors.partial";
        DownloadConfiguration configuration = quietConfiguration();
        configuration.transferMode = mode;
        {
            // The braces end the life of the first coordinator and its transport before the second
            // one opens the same folder.
            auto transport = std::make_shared<testing::MemoryDownloadTransport>();
            transport->holdAt(heldAt);
            DownloadCoordinator downloads(store, transport, configuration);
            (void)downloads.start(restartPlan(*transport));
            transport->waitUntilHeld();
            downloads.pause("tiny");
            // The status is already paused when the call returns, with no waiting in between.
            ASSERT_EQ(downloads.status("tiny")->phase, DownloadStatus::Phase::paused());
        }
        // Destroying the coordinator must leave the partial file at its full length, since the
        // range requested later starts there.
        ASSERT_EQ(ModelStore::fileSize(partial), heldAt);

        auto transport = std::make_shared<testing::MemoryDownloadTransport>();
        (void)restartPlan(*transport);
        DownloadCoordinator downloads(store, transport, configuration);
        const auto restored = downloads.restore();
        ASSERT_EQ(restored.size(), 1u);
        EXPECT_EQ(restored[0].phase, DownloadStatus::Phase::paused());
        EXPECT_EQ(restored[0].bytesDone,
                  static_cast<std::int64_t>(restartFiles()[0].second.size()) + heldAt);
        // Unlike after a kill, the pause was recorded as the user's wish, so only the explicit
        // resume below starts the transfer again.
        EXPECT_TRUE(downloads.continueInterrupted().empty()) << "the user paused it";
        downloads.resume("tiny");
        EXPECT_EQ(downloads.waitUntilSettled("tiny")->phase, DownloadStatus::Phase::completed());

        const auto requests = transport->requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].range, "bytes=" + std::to_string(heldAt) + "-");
        for (const auto &[path, contents] : restartFiles()) {
            EXPECT_EQ(readWhole(store.directory("tiny") / path), contents) << path;
        }
    }
}

} // namespace downloadRestartTests
} // namespace
} // namespace zorva::local
