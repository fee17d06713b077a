/*
 * This is the shared ground for tests that run a download worker without a network or real
 * waiting. A test registers its files and gets a matching plan, builds a worker from that plan,
 * and afterwards looks at the recorded events and at the staging and installed folders. Workers
 * built by one fixture share its store, transport, meter and event list, so a second worker sees
 * what the first left behind.
 */
#pragma once

#include "DownloadTestSupport.hpp"
#include "MemoryDownloadTransport.hpp"
#include "TempFolder.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadEvent.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorva::local::testing {

// A file that cannot be opened gives an empty string, not an error, so a comparison with empty
// contents does not prove that the file exists.
inline std::string readWhole(const std::filesystem::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A models folder, a transport serving the test's files and a worker configuration that never
// waits between attempts.
class DownloadPipelineTest : public ::testing::Test {
public:
    static constexpr const char *source = "https://models.example/tiny/";
    using Files = std::vector<std::pair<std::string, std::string>>;

protected:
    DownloadPipelineTest() {
        // The requested delay is ignored, but the stop token is still checked, so a cancelled
        // worker ends here instead of going on to its next attempt.
        configuration.sleep = [](double, const std::stop_token &stop) {
            core::throwIfCancelled(stop);
        };
        configuration.freeSpace = [](const std::filesystem::path &) {
            return std::optional<std::int64_t>{};
        };
    }

    // The plan of `files`, with the transport serving each of them.
    DownloadPlan servedPlan(const Files &files, const std::string &id = "tiny") {
        // The plan's source and the served addresses must share the same prefix, since the
        // transport is keyed by the full address. The id changes only the plan, not where its
        // files are served.
        DownloadPlan plan = planFor(id, files, source);
        for (const auto &[path, contents] : files) {
            transport->serve(std::string(source) + path, contents);
        }
        return plan;
    }

    // The callback captures the fixture, so the worker must not outlive it. The configuration
    // should be adjusted before this call, and each worker gets a flag of its own.
    [[nodiscard]] Worker worker(const DownloadPlan &plan) {
        return Worker{store,
                      transport,
                      configuration,
                      plan,
                      meter,
                      [this](const DownloadEvent &event) {
                          // The lock is still held while the test's hook runs. The mutex is not
                          // recursive, so a hook must not call the event readers or clear the
                          // list.
                          const std::lock_guard lock(m_eventsMutex);
                          m_events.push_back(event);
                          if (onEvent) {
                              onEvent(event);
                          }
                      },
                      std::make_shared<Flag>()};
    }

    // Every event but byte counts.
    [[nodiscard]] std::vector<DownloadEvent> events() const {
        // Returns a copy made under the lock, so a test can go through it while a worker is still
        // reporting.
        const std::lock_guard lock(m_eventsMutex);
        return m_events;
    }
    // Only the files reported done, with their counts.
    [[nodiscard]] std::vector<std::pair<std::string, int>> filesDone() const {
        std::vector<std::pair<std::string, int>> out;
        // Goes through the copying reader, so the lock is already released while the loop runs.
        for (const DownloadEvent &event : events()) {
            if (const auto *done = std::get_if<DownloadEvent::FileDone>(&event.value)) {
                out.emplace_back(done->path, done->files);
            }
        }
        return out;
    }
    void clearEvents() {
        const std::lock_guard lock(m_eventsMutex);
        m_events.clear();
    }

    // Both folders belong to the id "tiny"; a plan made with another id needs its paths taken from
    // the store.
    [[nodiscard]] std::filesystem::path staging() const { return store.stagingDirectory("tiny"); }
    [[nodiscard]] std::filesystem::path installed() const { return store.directory("tiny"); }

    // The folder must stay declared before the store, whose initializer reads its path.
    TempFolder folder;
    ModelStore store{folder.path() / "Models"};
    std::shared_ptr<MemoryDownloadTransport> transport =
        std::make_shared<MemoryDownloadTransport>();
    DownloadConfiguration configuration;
    std::shared_ptr<ByteMeter> meter = std::make_shared<ByteMeter>();
    std::function<void(const DownloadEvent &)> onEvent;

private:
    mutable std::mutex m_eventsMutex;
    std::vector<DownloadEvent> m_events;
};

} // namespace zorva::local::testing
