/*
 * Runs a download worker against staging and installed folders on disk, with a transport whose
 * replies the tests choose, and checks the files, events and requests that result. A test first
 * lays out the folders and the fixture's settings, then builds a worker and runs it, because what
 * is already staged or installed decides what gets fetched. Verified files are recorded in a
 * progress file inside staging, and a completed staging folder becomes the model folder. The
 * failure tests check the other side: what stays staged, and that an installed model is not
 * replaced.
 */
#include "CatalogCards.hpp"
#include "DownloadPipelineFixture.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPersisted.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <system_error>

namespace zorva::local {
namespace {
namespace workerPipelineTests {

namespace fs = std::filesystem;
using testing::patternBytes;
using testing::readWhole;
using testing::sha256Hex;
using testing::writeFile;
using Pipeline = testing::DownloadPipelineTest;
using FileCounts = std::vector<std::pair<std::string, int>>;

// Expected bytes shared by the tests; sizes and digests are computed from them instead of being
// written out, so changing a content here keeps the plans consistent.
const std::string config = R"({"model_type":"llama"})";
const std::string weights = patternBytes(300'000);

// The order matters: the tests expect config.json to be finished first with a count of 1 and the
// weights second with 2, and one edits plan.files[0] as the config entry.
Pipeline::Files twoFiles() {
    return {{"config.json", config}, {"weights/model.safetensors", weights}};
}

// The empty argument is a stop token that can never be stopped, so cancellation plays no part. An
// exception of another type passes through and fails the test by itself.
DownloadError runFailure(const Worker &worker) {
    try {
        worker.run({});
    } catch (const DownloadError &error) {
        return error;
    }
    // A non-fatal failure lets the function still return a value, so the caller's own comparison
    // runs as well.
    ADD_FAILURE() << "the run did not fail";
    return DownloadError::storage("");
}

// A staging folder holding every file of the plan, with or without a progress file.
void stageAll(const fs::path &staging, const DownloadPlan &plan, const Pipeline::Files &files,
              bool withProgress) {
    // The digests come from the contents passed in, not from the plan, so the record agrees with
    // the plan only when both were made from the same files. Without progress the record is built
    // but not written.
    DownloadPersisted persisted;
    persisted.plan = plan;
    for (const auto &[path, contents] : files) {
        writeFile(staging / path, contents);
        persisted.verified[path] = sha256Hex(contents);
    }
    if (withProgress) {
        // The staged files do not create the metadata folder themselves, so it has to exist before
        // the progress file is written.
        fs::create_directories(staging / ".zorva");
        persisted.write(DownloadPersisted::location(staging));
    }
}

// Besides the contents, this checks that download bookkeeping did not travel along with the
// promoted folder. The .zorva folder itself may remain, since a model with a card keeps its
// records there.
void expectInstalled(const fs::path &folder, const Pipeline::Files &files) {
    for (const auto &[path, contents] : files) {
        EXPECT_EQ(readWhole(folder / path), contents) << path;
    }
    EXPECT_FALSE(fs::exists(folder / ".zorva" / "download.json"));
    EXPECT_FALSE(fs::exists(folder / ".zorva" / "landed"));
}

TEST_F(Pipeline, FetchesEveryFileAndPromotesTheFolder) {
    DownloadPlan plan = servedPlan(twoFiles());
    plan.card = testing::validCard("tiny");
    // The card lists the same sizes and digests as the served plan, so the installed records
    // describe the files that were really fetched.
    plan.card->files = {LocalModelFile{"config.json", static_cast<std::int64_t>(config.size()),
                                       sha256Hex(config), std::nullopt},
                        LocalModelFile{"weights/model.safetensors",
                                       static_cast<std::int64_t>(weights.size()),
                                       sha256Hex(weights), std::nullopt}};
    worker(plan).run({});

    EXPECT_FALSE(fs::exists(staging())) << "the staging folder became the model folder";
    expectInstalled(installed(), twoFiles());
    EXPECT_TRUE(store.isInstalled("tiny"));
    EXPECT_EQ(store.installedRevision("tiny"), plan.card->revision);
    // The number in each pair is the running total of finished files, not a count per file.
    EXPECT_EQ(filesDone(), (FileCounts{{"config.json", 1}, {"weights/model.safetensors", 2}}));
    EXPECT_EQ(events().front(), DownloadEvent::background(false));
    // The meter ends at the sum of both files, 22 + 300,000 = 300,022 bytes, so no byte is counted
    // twice or missed.
    EXPECT_EQ(meter->value(), static_cast<std::int64_t>(config.size() + weights.size()));
    // Staging was empty, so there is nothing to resume and each request must ask for a whole file.
    for (const auto &request : transport->requests()) {
        EXPECT_EQ(request.range, std::nullopt) << request.url;
    }
}

// Two runs over the same staged bytes, told apart by the progress file alone: with it the files
// are accepted unread, without it they are hashed, and neither run fetches anything.
TEST_F(Pipeline, TrustsVerifiedFilesAndReHashesTheRest) {
    const DownloadPlan plan = servedPlan(twoFiles());
    stageAll(staging(), plan, twoFiles(), /*withProgress=*/true);
    worker(plan).run({});
    EXPECT_TRUE(transport->requests().empty()) << "nothing fetched";
    EXPECT_EQ(filesDone(), (FileCounts{{"config.json", 1}, {"weights/model.safetensors", 2}}));
    for (const DownloadEvent &event : events()) {
        EXPECT_FALSE(std::holds_alternative<DownloadEvent::Phase>(event.value))
            << "a trusted file is not read";
    }
    expectInstalled(installed(), twoFiles());

    // The same folder without its progress file: each file is hashed before it counts.
    fs::remove_all(installed());
    // The first run's events must go, as the comparison below covers the complete event list of
    // the second run. Staging is filled again because promotion moved it away.
    clearEvents();
    stageAll(staging(), plan, twoFiles(), /*withProgress=*/false);
    std::vector<std::size_t> verifiedCounts;
    // Reading the progress file inside the handler shows the order of steps: the record is saved
    // before the event is sent. Were it saved afterwards, the first reading would give 0 instead
    // of 1.
    onEvent = [&](const DownloadEvent &event) {
        if (std::holds_alternative<DownloadEvent::FileDone>(event.value)) {
            const auto saved = DownloadPersisted::read(DownloadPersisted::location(staging()));
            verifiedCounts.push_back(saved ? saved->verified.size() : 0);
        }
    };
    worker(plan).run({});
    EXPECT_TRUE(transport->requests().empty());
    // Verification is announced before each file's completion, and the files follow plan order.
    const std::vector<DownloadEvent> expected{
        DownloadEvent::background(false),
        DownloadEvent::phase(DownloadStatus::Phase::verifying(), "config.json"),
        DownloadEvent::fileDone("config.json", sha256Hex(config), 1),
        DownloadEvent::phase(DownloadStatus::Phase::verifying(), "weights/model.safetensors"),
        DownloadEvent::fileDone("weights/model.safetensors", sha256Hex(weights), 2)};
    EXPECT_EQ(events(), expected);
    EXPECT_EQ(verifiedCounts, (std::vector<std::size_t>{1, 2})) << "saved after each file";
}

TEST_F(Pipeline, ReplacesAStagedFileWithOtherContentOrSize) {
    const DownloadPlan plan = servedPlan(twoFiles());
    // With an equal size, hashing is what reveals the wrong content; the weights below differ in
    // length already.
    writeFile(staging() / "config.json", std::string(config.size(), 'x')); // same size
    writeFile(staging() / "weights/model.safetensors", "short");           // another size
    worker(plan).run({});
    expectInstalled(installed(), twoFiles());
    // One request per file: both staged files were rejected and each was fetched once.
    EXPECT_EQ(transport->requests().size(), 2u);
}

TEST_F(Pipeline, AProgressFileOfAnotherPlanIsNotTrusted) {
    const DownloadPlan plan = servedPlan(twoFiles());
    // The staged weights have the right size but other bytes; the record belongs to a plan
    // whose weights had those bytes.
    const std::string forged = patternBytes(weights.size(), 7);
    writeFile(staging() / "weights/model.safetensors", forged);
    DownloadPersisted other;
    // The record is consistent in itself, as its digest matches both its own plan and the staged
    // bytes. Comparing its plan with the one being run is what shows that it does not apply.
    other.plan =
        testing::planFor("tiny", {{"config.json", config}, {"weights/model.safetensors", forged}});
    other.verified = {{"weights/model.safetensors", sha256Hex(forged)}};
    fs::create_directories(staging() / ".zorva");
    other.write(DownloadPersisted::location(staging()));

    worker(plan).run({});
    EXPECT_EQ(readWhole(installed() / "weights/model.safetensors"), weights);
}

TEST_F(Pipeline, RemovesOnlyStrayPartialFiles) {
    const DownloadPlan plan = servedPlan(twoFiles());
    // Strays at the top level, in nested folders, in a hidden folder and in the worker's own
    // metadata folder, so the search has to descend into all of these.
    for (const char *path :
         {"old.bin.partial", "deep/er/x.partial", ".hidden/y.partial", ".zorva/landed/z.partial"}) {
        writeFile(staging() / path, "stray");
    }
    // This one stays because removing the suffix gives a path in the plan; keep.txt stays because
    // it has no such suffix.
    writeFile(staging() / "weights/model.safetensors.partial", "keep");
    writeFile(staging() / "keep.txt", "not a partial");
    worker(plan).removeStrayPartials(staging());
    for (const char *path :
         {"old.bin.partial", "deep/er/x.partial", ".hidden/y.partial", ".zorva/landed/z.partial"}) {
        EXPECT_FALSE(fs::exists(staging() / path)) << path;
    }
    EXPECT_TRUE(fs::exists(staging() / "weights/model.safetensors.partial"));
    EXPECT_TRUE(fs::exists(staging() / "keep.txt"));
}

TEST_F(Pipeline, AnUpdateReusesUnchangedInstalledFiles) {
    const std::string newWeights = patternBytes(weights.size(), 9);
    const std::string tokenizer = "{\"tokens\":[]}";
    const Pipeline::Files files{{"config.json", config},
                                {"weights/model.safetensors", newWeights},
                                {"tokenizer.json", tokenizer}};
    DownloadPlan plan = servedPlan(files);
    plan.card = testing::validCard("tiny");
    // The installed version: the same config, weights of the same size whose recorded digest
    // differs, and a tokenizer that already has a partial file in staging.
    LocalModelCard installedCard = testing::validCard("tiny");
    installedCard.files = {
        LocalModelFile{"config.json", static_cast<std::int64_t>(config.size()), sha256Hex(config),
                       std::nullopt},
        LocalModelFile{"weights/model.safetensors", static_cast<std::int64_t>(weights.size()),
                       sha256Hex(weights), std::nullopt},
        LocalModelFile{"tokenizer.json", static_cast<std::int64_t>(tokenizer.size()),
                       sha256Hex(tokenizer), std::nullopt}};
    writeFile(installed() / "config.json", config);
    writeFile(installed() / "weights/model.safetensors", weights);
    writeFile(installed() / "tokenizer.json", tokenizer);
    // Reuse needs to know what the installed files are, so the card with their digests and the
    // install record are put in place before the worker looks.
    ModelStore::writeCard(installedCard, installed() / ".zorva");
    ModelStore::writeInstallRecord({core::now(), installedCard.revision, std::nullopt},
                                   installed() / ".zorva");
    // The first 5 of the tokenizer's 13 bytes. The installed copy matches the plan, so the partial
    // file is what keeps it from being reused.
    writeFile(staging() / "tokenizer.json.partial", "{\"tok");

    // Called on its own, ahead of the run, so that the staging folder can be inspected before
    // anything is fetched.
    worker(plan).reuseInstalledFiles();
    EXPECT_EQ(readWhole(staging() / "config.json"), config) << "copied";
    // Old and new weights are both 300,000 bytes long, so a comparison by size alone would wrongly
    // copy the old ones.
    EXPECT_FALSE(fs::exists(staging() / "weights/model.safetensors")) << "digest differs";
    EXPECT_FALSE(fs::exists(staging() / "tokenizer.json")) << "a partial file is there";
    EXPECT_EQ(readWhole(installed() / "weights/model.safetensors"), weights) << "untouched";

    worker(plan).run({});
    expectInstalled(installed(), files);
    std::vector<std::string> fetched;
    for (const auto &request : transport->requests()) {
        // Cutting off the source address leaves the path within the model, which can be compared
        // with the plan's paths.
        fetched.push_back(request.url.substr(std::string(source).size()));
    }
    // The copied config causes no request; the other two are fetched in plan order.
    EXPECT_EQ(fetched, (std::vector<std::string>{"weights/model.safetensors", "tokenizer.json"}));
}

TEST_F(Pipeline, AnInstalledModelStaysWhenTheUpdateFails) {
    const Pipeline::Files files = twoFiles();
    DownloadPlan plan = servedPlan(files);
    // This content differs from the plan's config, so a promotion, even a partial one, would show
    // in the final comparison.
    writeFile(installed() / "config.json", "old config");
    // The server sends other bytes of the right size: the hash does not match.
    transport->serve(std::string(source) + "weights/model.safetensors",
                     patternBytes(weights.size(), 3));
    // The config comes first in the plan and is verified before the weights fail, which is why
    // staging still holds it afterwards.
    const DownloadError error = runFailure(worker(plan));
    EXPECT_EQ(error, DownloadError::hashMismatch("weights/model.safetensors"));
    EXPECT_EQ(readWhole(installed() / "config.json"), "old config");
    EXPECT_TRUE(fs::exists(staging() / "config.json")) << "verified files stay staged";
    // The record survives the failure too, so a later run can accept the config without hashing or
    // fetching it again.
    const auto saved = DownloadPersisted::read(DownloadPersisted::location(staging()));
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->verified.count("config.json"), 1u);
}

TEST_F(Pipeline, TheDiskCheckCountsWhatIsPresentAndTheMargin) {
    // 8 GiB planned, 2 GiB of it already in a (sparse) partial file.
    DownloadPlan plan;
    plan.id = "tiny";
    plan.sources = {*core::URL::parse(source)};
    plan.files = {DownloadPlan::File{"a.bin", 6'442'450'944, std::string(64, 'a'), std::nullopt},
                  DownloadPlan::File{"b.bin", 2'147'483'648, std::string(64, 'b'), std::nullopt}};
    writeFile(staging() / "b.bin.partial", "");
    // The partial file counts by its length, so extending it stands in for 2 GiB of downloaded
    // data without writing that much.
    fs::resize_file(staging() / "b.bin.partial", 2'147'483'648);
    // Neither file is served, so the runs that pass the disk check are bound to fail; a single
    // attempt avoids retries.
    configuration.maxAttemptsPerSource = 1;

    std::optional<std::int64_t> free = 6'966'738'943;
    // The lambda refers to the local variable, so changing it below alters what later workers are
    // told. It also checks that the worker asks about the volume of the staging folder.
    configuration.freeSpace = [&](const fs::path &folder) {
        EXPECT_EQ(folder, staging());
        return free;
    };
    // Missing are 8 GiB - 2 GiB = 6,442,450,944 bytes; the margin of 524,288,000 (500 MiB) brings
    // the need to 6,966,738,944. The free space is one byte less, which pins down the exact limit.
    EXPECT_EQ(runFailure(worker(plan)),
              DownloadError::insufficientDisk(6'966'738'944, 6'966'738'943));
    // The check comes before the first request, so a download that cannot fit costs no traffic.
    EXPECT_TRUE(transport->requests().empty());

    free = 6'966'738'944; // enough: the run goes on to the (missing) files
    EXPECT_EQ(runFailure(worker(plan)).errorCase(), DownloadError::Case::sourceFailed);
    free.reset(); // unknown: no check
    EXPECT_EQ(runFailure(worker(plan)).errorCase(), DownloadError::Case::sourceFailed);
}

TEST_F(Pipeline, NoDiskCheckWhenEverythingIsPresent) {
    const DownloadPlan plan = servedPlan(twoFiles());
    stageAll(staging(), plan, twoFiles(), /*withProgress=*/true);
    // Zero free space would fail any check that demands the margin, so the run succeeds only if
    // nothing is demanded when no bytes are missing.
    configuration.freeSpace = [](const fs::path &) { return std::optional<std::int64_t>(0); };
    worker(plan).run({});
    expectInstalled(installed(), twoFiles());
}

TEST_F(Pipeline, AFullDiskWhileWritingEndsAsOutOfSpace) {
    const DownloadPlan plan = servedPlan(twoFiles());
    // Replaces the worker's write step: the bytes go to /dev/full, a Linux device that answers
    // each write with ENOSPC, so a genuine system error arises without filling a disk.
    configuration.write = [](int, std::span<const std::uint8_t> bytes) {
        const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        ASSERT_GE(full, 0);
        const ssize_t wrote = ::write(full, bytes.data(), bytes.size());
        // Saved at once, because close may overwrite errno.
        const int error = errno;
        ::close(full);
        if (wrote < 0) {
            // Thrown as a plain file system error, which leaves it to the worker to recognise the
            // code and report lack of space.
            throw fs::filesystem_error("write", std::error_code(error, std::generic_category()));
        }
    };
    const DownloadError error = runFailure(worker(plan));
    EXPECT_EQ(error.errorCase(), DownloadError::Case::insufficientDisk) << error.message();
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(Pipeline, AGitBlobOnlyFileIsRecordedByItsSHA256) {
    DownloadPlan plan = servedPlan(twoFiles());
    // The digest helper reads from a file, so the config is written to a place outside both the
    // staging and the model folder.
    const fs::path probe = folder.path() / "probe";
    writeFile(probe, config);
    // With the SHA-256 gone, the Git blob digest is the remaining way to verify this file.
    plan.files[0].sha256.reset();
    plan.files[0].gitBlobSHA1 = FileDigest::gitBlobSHA1(probe);
    plan.card = testing::validCard("tiny");
    plan.card->files = {LocalModelFile{"config.json", static_cast<std::int64_t>(config.size()), "",
                                       plan.files[0].gitBlobSHA1},
                        LocalModelFile{"weights/model.safetensors",
                                       static_cast<std::int64_t>(weights.size()),
                                       sha256Hex(weights), std::nullopt}};
    worker(plan).run({});
    const auto card = store.installedCard("tiny");
    ASSERT_TRUE(card);
    // The card read back from the installed model holds the SHA-256 of the fetched bytes, although
    // the plan gave none for this file.
    EXPECT_EQ(card->files[0].sha256, sha256Hex(config));
}

TEST_F(Pipeline, ACancellationBetweenFilesKeepsWhatWasVerified) {
    const DownloadPlan plan = servedPlan(twoFiles());
    std::stop_source stop;
    // The stop is requested while the worker reports its first finished file, so it must be
    // noticed before the second one is completed.
    onEvent = [&](const DownloadEvent &event) {
        if (std::holds_alternative<DownloadEvent::FileDone>(event.value)) {
            stop.request_stop();
        }
    };
    EXPECT_THROW(worker(plan).run(stop.get_token()), core::CancellationError);
    const auto saved = DownloadPersisted::read(DownloadPersisted::location(staging()));
    ASSERT_TRUE(saved);
    // The config was recorded before its event went out, so the cancellation does not lose it, and
    // the weights must not appear.
    EXPECT_EQ(saved->verified,
              (std::map<std::string, std::string>{{"config.json", sha256Hex(config)}}));
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(Pipeline, AFileChangedBeforeInstallIsNotPromoted) {
    const DownloadPlan plan = servedPlan(twoFiles());
    // A count of 2 marks the last file, so the config shrinks from 22 to 3 bytes after it was
    // verified but before the folder is promoted. Only another look at the files just before
    // promotion can notice this.
    onEvent = [&](const DownloadEvent &event) {
        const auto *done = std::get_if<DownloadEvent::FileDone>(&event.value);
        if (done && done->files == 2) {
            fs::resize_file(staging() / "config.json", 3);
        }
    };
    EXPECT_EQ(runFailure(worker(plan)),
              DownloadError::storage("\u201C"
                                     "config.json\u201D changed on disk while the "
                                     "download was being completed."));
    EXPECT_FALSE(fs::exists(installed()));
    // The staging folder and its record stay in place, so the download can be taken up again.
    EXPECT_TRUE(fs::exists(DownloadPersisted::location(staging())));
}

TEST_F(Pipeline, APlanWithoutACardWritesNoRecords) {
    const DownloadPlan plan = servedPlan(twoFiles());
    worker(plan).run({});
    expectInstalled(installed(), twoFiles());
    // The progress file lived in this folder during the run; once it is gone and no card or
    // install record was written, nothing is left to keep the folder for.
    EXPECT_FALSE(fs::exists(installed() / ".zorva")) << "the empty metadata folder is removed";
}

TEST_F(Pipeline, RefusesAnInvalidPlanOrALinkedStagingFolder) {
    DownloadPlan plan = servedPlan(twoFiles());
    // A plan without sources is refused with a message of its own, not reported as a failed
    // source.
    plan.sources.clear();
    EXPECT_EQ(runFailure(worker(plan)), DownloadError::invalidPlan("no download source is listed"));

    // A staging root that is a link to somewhere outside the models folder.
    plan = servedPlan(twoFiles());
    const fs::path outside = folder.path() / "outside";
    fs::create_directories(outside);
    // Creating a link does not create its parent folders, so the models folder has to exist first.
    fs::create_directories(store.root());
    fs::create_directory_symlink(outside, store.stagingRoot());
    EXPECT_EQ(runFailure(worker(plan)).errorCase(), DownloadError::Case::storage);
    // The error alone would not prove much, since files could have been written through the link
    // before it was raised.
    EXPECT_TRUE(fs::is_empty(outside)) << "nothing written outside the models folder";
}

} // namespace workerPipelineTests
} // namespace
} // namespace zorva::local
