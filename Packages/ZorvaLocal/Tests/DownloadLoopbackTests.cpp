/*
 * A download runs here over real HTTP, against a server in the same process, instead of the
 * in-memory transport. A partial file is planted in the staging folder before the coordinator
 * starts, and the server records the Range header of each request it handles. The final checks
 * compare the installed files with the originals and the recorded headers with the expected resume
 * point.
 */
#include "DownloadPipelineFixture.hpp"
#include "LocalHTTPServer.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadCoordinator.hpp"

#include <gtest/gtest.h>

#include <mutex>

namespace zorva::local {
namespace {
namespace downloadLoopbackTests {

namespace fs = std::filesystem;
using testing::patternBytes;
using testing::readWhole;
using testing::writeFile;

// The coordinator on its own transport, fetching from a server on the loopback address.
TEST(DownloadLoopbackTest, DownloadsAndResumesOverTheDefaultTransport) {
    const testing::DownloadPipelineTest::Files files{
        {"config.json", R"({"model_type":"llama"})"},
        {"weights/model.safetensors", patternBytes(2'500'000, 21)}};
    std::map<std::string, std::string> served(files.begin(), files.end());
    // The handler runs on the server's threads while the test body reads the list, so both sides
    // take this lock.
    std::mutex mutex;
    std::vector<std::string> ranges;

    // Declared after the map, the mutex and the list that its handler captures by reference, so it
    // is destroyed before them.
    testsupport::LocalHTTPServer server;
    server.routes().Get("/tiny/(.*)",
                        [&](const httplib::Request &request, httplib::Response &response) {
                            {
                                const std::lock_guard lock(mutex);
                                ranges.push_back(request.get_header_value("Range"));
                            }
                            // The captured part is everything after "/tiny/", slashes included, so
                            // it matches the relative paths used as keys.
                            const auto found = served.find(request.matches[1].str());
                            if (found == served.end()) {
                                response.status = 404;
                                return;
                            }
                            // The handler hands over the whole file even for a resume; the HTTP
                            // library cuts out the requested range itself.
                            response.set_content(found->second, "application/octet-stream");
                        });
    server.start();

    const testing::TempFolder folder;
    const ModelStore store(folder.path() / "Models");
    const DownloadPlan plan = testing::planFor("tiny", files, server.url("/tiny/"));
    // Half of the weights from an earlier run.
    writeFile(store.stagingDirectory("tiny") / "weights/model.safetensors.partial",
              files[1].second.substr(0, 1'000'000));

    DownloadConfiguration configuration;
    // An empty optional means that no figure for free space is known, so the result does not
    // depend on the disk of the machine.
    configuration.freeSpace = [](const fs::path &) { return std::optional<std::int64_t>{}; };
    DownloadCoordinator downloads(store, nullptr, configuration);
    const DownloadStatus started = downloads.start(plan);
    // The bytes of the planted partial file count as done in the very first status, before
    // anything has been fetched.
    EXPECT_EQ(started.bytesDone, 1'000'000);
    const auto settled = downloads.waitUntilSettled("tiny");
    ASSERT_EQ(settled->phase, DownloadStatus::Phase::completed())
        << (settled->phase.error() ? settled->phase.error()->message() : "");
    for (const auto &[path, contents] : files) {
        EXPECT_EQ(readWhole(store.directory("tiny") / path), contents) << path;
    }
    const std::lock_guard lock(mutex);
    // The config had nothing on disk, so its request carries no Range header and is recorded as an
    // empty string. The weights continue at offset 1'000'000, leaving 1'500'000 of 2'500'000 bytes
    // to send. The comparison also fixes the order of the two requests and rules out a third.
    EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=1000000-"}));
}

} // namespace downloadLoopbackTests
} // namespace
} // namespace zorva::local
