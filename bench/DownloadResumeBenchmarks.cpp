// Resuming a staged download of 256 files and 20 GB (sparse files): with its progress file the
// worker only looks at sizes; without it every file is read and hashed again.
#include "ZorvaLocal/DownloadCoordinator/DownloadPersisted.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace zorva;
using namespace zorva::local;

constexpr int fileCount = 256;
constexpr std::int64_t totalBytes = 20'000'000'000;
constexpr std::int64_t fileBytes = totalBytes / fileCount;

// A models folder holding one staged plan whose files are holes of the planned size.
class StagedPlan {
public:
    StagedPlan() {
        std::string pattern = (fs::temp_directory_path() / "zorva-bench-resume-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        m_folder = pattern;
        m_store.emplace(m_folder / "Models");
        const fs::path staging = m_store->stagingDirectory("resume");
        fs::create_directories(staging / ".zorva");
        plan.id = "resume";
        plan.sources = {*core::URL::parse("https://models.example/resume/")};
        for (int i = 0; i < fileCount; ++i) {
            const std::string path = "shard-" + std::to_string(i) + ".safetensors";
            const int fd = ::open((staging / path).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || ::ftruncate(fd, fileBytes) != 0) {
                std::abort();
            }
            ::close(fd);
            plan.files.push_back(DownloadPlan::File{path, fileBytes, std::nullopt, std::nullopt});
        }
        const std::string digest =
            FileDigest::sha256(staging / plan.files[0].path, [] { return true; });
        for (DownloadPlan::File &file : plan.files) {
            file.sha256 = digest;
            progress.verified[file.path] = digest;
        }
        progress.plan = plan;
    }
    ~StagedPlan() {
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    [[nodiscard]] const ModelStore &store() const { return *m_store; }

    // Puts the installed folder back into staging, with or without its progress file.
    void stageAgain(bool withProgress) const {
        const fs::path staging = m_store->stagingDirectory(plan.id);
        if (fs::exists(m_store->directory(plan.id))) {
            fs::create_directories(m_store->stagingRoot());
            fs::rename(m_store->directory(plan.id), staging);
        }
        fs::create_directories(staging / ".zorva");
        const fs::path file = DownloadPersisted::location(staging);
        if (withProgress) {
            progress.write(file);
        } else {
            fs::remove(file);
        }
    }

    [[nodiscard]] Worker worker() const {
        DownloadConfiguration configuration;
        configuration.freeSpace = [](const fs::path &) { return std::optional<std::int64_t>{}; };
        return Worker{*m_store,
                      nullptr,
                      configuration,
                      plan,
                      std::make_shared<ByteMeter>(),
                      [](const DownloadEvent &) {},
                      std::make_shared<Flag>()};
    }

    DownloadPlan plan;
    DownloadPersisted progress;

private:
    fs::path m_folder;
    std::optional<ModelStore> m_store;
};

StagedPlan &staged() {
    static StagedPlan plan;
    return plan;
}

void runResume(benchmark::State &state, bool withProgress) {
    StagedPlan &plan = staged();
    for (auto _ : state) {
        state.PauseTiming();
        plan.stageAgain(withProgress);
        const Worker worker = plan.worker();
        state.ResumeTiming();
        worker.run({});
    }
    state.SetBytesProcessed(state.iterations() * totalBytes);
    state.counters["files"] = fileCount;
}

// Every file has its planned size and a verified entry: nothing is read.
void BM_ResumeVerifiedPlan(benchmark::State &state) {
    runResume(state, true);
}
BENCHMARK(BM_ResumeVerifiedPlan)->Unit(benchmark::kMillisecond)->UseRealTime();

// No progress file: every file is hashed again before it counts.
void BM_ResumeWithoutProgressFile(benchmark::State &state) {
    runResume(state, false);
}
BENCHMARK(BM_ResumeWithoutProgressFile)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace
