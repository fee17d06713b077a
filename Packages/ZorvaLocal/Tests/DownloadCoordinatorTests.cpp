/*
 * Drives a download coordinator through its whole life: start, pause, resume, cancel, failure,
 * restart, repair and update. The fixture's transport serves the planned files and can hold a
 * transfer at a chosen byte, which lets the tests act on a running worker without sleeping. A job
 * passes from a plan to partial files and a progress file in the staging folder, then to the
 * installed folder, and the tests compare the reported status with what is on disk. Building a
 * second coordinator over the same store plays an app restart. The last test checks the speed
 * estimate alone, with times it supplies itself.
 */
#include "CatalogCards.hpp"
#include "DownloadPipelineFixture.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadCoordinator.hpp"
#include "ZorvaLocal/DownloadCoordinator/SpeedWindow.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace downloadCoordinatorTests {

namespace fs = std::filesystem;
using testing::patternBytes;
using testing::readWhole;
using testing::sha256Hex;
using testing::writeFile;
using Kind = DownloadStatus::Phase::Kind;

const std::string config = R"({"model_type":"llama"})";
// Long enough that a hold at 400,000 bytes falls inside this file, with 600,000 bytes still to
// come.
const std::string weights = patternBytes(1'000'000);

class Coordinator : public testing::DownloadPipelineTest {
protected:
    // The config comes first, so it is already complete when the weights are held. The tests that
    // alter files[1] mean the weights.
    Files files() const {
        return {{"config.json", config}, {"weights/model.safetensors", weights}};
    }

    // Each call gives a coordinator with no jobs in memory; only the shared store and transport
    // carry anything over from an earlier one.
    [[nodiscard]] std::unique_ptr<DownloadCoordinator> coordinator() {
        return std::make_unique<DownloadCoordinator>(store, transport, configuration);
    }
    // A download held in the middle of its weights, then the coordinator's status of it.
    DownloadStatus startHeld(DownloadCoordinator &downloads, const DownloadPlan &plan) {
        // The hold must be set before the start, or the worker could run past that byte. Waiting
        // until it is reached makes sure the job is active when the test goes on.
        transport->holdAt(400'000);
        const DownloadStatus started = downloads.start(plan);
        transport->waitUntilHeld();
        return started;
    }
    void expectInstalledFiles() const {
        EXPECT_EQ(readWhole(installed() / "config.json"), config);
        EXPECT_EQ(readWhole(installed() / "weights/model.safetensors"), weights);
    }
    // Reads the file from disk each time, so the tests see what a restarted app would find; empty
    // when there is no such file.
    [[nodiscard]] std::optional<DownloadPersisted> progressFile() const {
        return DownloadPersisted::read(DownloadPersisted::location(staging()));
    }
};

// Runs the operation and returns its DownloadError by value, so that tests can compare the whole
// error. Any other exception passes through and fails the test.
DownloadError thrown(const std::function<void()> &operation) {
    try {
        operation();
    } catch (const DownloadError &error) {
        return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    // ADD_FAILURE does not leave the function, so something must still be returned.
    return DownloadError::storage("");
}

TEST_F(Coordinator, DownloadsAndPublishesCompleteSortedLists) {
    auto downloads = coordinator();
    // Subscribed before any start, so the first list is the empty one and no later change is
    // missed.
    auto updates = downloads->updates();
    EXPECT_EQ(updates.next(), std::vector<DownloadStatus>{}) << "the current list at once";

    const DownloadPlan tiny = servedPlan(files());
    const DownloadPlan other = servedPlan(files(), "another");
    const DownloadStatus started = downloads->start(tiny);
    // start() returns before the transfer, so the status shows the full total with nothing done
    // yet.
    EXPECT_EQ(started.phase, DownloadStatus::Phase::preparing());
    EXPECT_EQ(started.bytesDone, 0);
    EXPECT_EQ(started.bytesTotal, tiny.totalBytes());
    EXPECT_EQ(started.filesTotal, 2);
    EXPECT_FALSE(started.replacesInstalled);
    (void)downloads->start(other);

    for (const char *id : {"tiny", "another"}) {
        const auto settled = downloads->waitUntilSettled(id);
        ASSERT_TRUE(settled);
        EXPECT_EQ(settled->phase, DownloadStatus::Phase::completed()) << id;
        EXPECT_EQ(settled->bytesDone, settled->bytesTotal);
        EXPECT_EQ(settled->filesDone, 2);
        // Speed and current file describe a running transfer and must be cleared once the job has
        // settled.
        EXPECT_EQ(settled->bytesPerSecond, std::nullopt);
        EXPECT_EQ(settled->currentFile, std::nullopt);
        EXPECT_EQ(settled->sha256.at("weights/model.safetensors"), sha256Hex(weights));
    }
    const auto list = downloads->statuses();
    ASSERT_EQ(list.size(), 2u);
    // Sorted by id, not by start order: "tiny" was started first.
    EXPECT_EQ(list[0].id, "another");
    EXPECT_EQ(list[1].id, "tiny");
    expectInstalledFiles();

    // The stream ends on the newest list: both completed.
    std::vector<DownloadStatus> newest;
    // How many lists come in between depends on timing, so the loop reads on until both jobs are
    // completed. The size is tested first because the earlier lists are too short to index.
    while (newest.size() != 2 || newest[0].phase.kind() != Kind::completed ||
           newest[1].phase.kind() != Kind::completed) {
        // value() throws if the stream ends early, so the test fails instead of looping forever.
        newest = updates.next().value();
    }
    EXPECT_EQ(newest, list);
    // Waiting for an id with no job returns at once with nothing.
    EXPECT_EQ(downloads->waitUntilSettled("unknown"), std::nullopt);
}

TEST_F(Coordinator, RefusesASecondWorkerAndUnknownJobs) {
    auto downloads = coordinator();
    const DownloadPlan plan = servedPlan(files());
    // The held transfer keeps the job active, so the refusals below do not depend on how fast it
    // downloads.
    startHeld(*downloads, plan);
    EXPECT_EQ(thrown([&] { downloads->start(plan); }), DownloadError::alreadyInProgress("tiny"));
    EXPECT_EQ(thrown([&] { downloads->resume("tiny"); }), DownloadError::alreadyInProgress("tiny"));
    EXPECT_EQ(thrown([&] { downloads->resume("nothing"); }),
              DownloadError::unknownDownload("nothing"));
    downloads->forget("tiny");
    EXPECT_TRUE(downloads->status("tiny")) << "an active job is not forgotten";

    DownloadPlan invalid = plan;
    invalid.id = "other";
    invalid.sources.clear();
    EXPECT_EQ(thrown([&] { downloads->start(invalid); }),
              DownloadError::invalidPlan("no download source is listed"));
    // The plan is checked before a job is recorded, so a refused start leaves no status behind.
    EXPECT_FALSE(downloads->status("other"));
}

TEST_F(Coordinator, PauseStopsAtOnceAndResumeContinuesFromThePartialFile) {
    auto downloads = coordinator();
    const DownloadPlan plan = servedPlan(files());
    startHeld(*downloads, plan);
    // The status is read straight afterwards without waiting, so the pause must have taken full
    // effect by the time it returns.
    downloads->pause("tiny");
    const auto paused = downloads->status("tiny");
    ASSERT_TRUE(paused);
    EXPECT_EQ(paused->phase, DownloadStatus::Phase::paused());
    EXPECT_EQ(paused->bytesPerSecond, std::nullopt);
    // The choice is stored on disk so that a later coordinator can tell a pause by the user from
    // an interruption.
    EXPECT_EQ(progressFile().value().userPaused, true);
    EXPECT_EQ(ModelStore::fileSize(staging() / "weights/model.safetensors.partial"), 400'000);

    // A second pause changes nothing.
    fs::remove(DownloadPersisted::location(staging()));
    downloads->pause("tiny");
    EXPECT_FALSE(progressFile()) << "the file is not touched";
    EXPECT_EQ(downloads->status("tiny"), paused);

    // Lifts the hold so that the resumed worker can run to the end.
    transport->holdAt(std::nullopt);
    downloads->resume("tiny");
    const auto done = downloads->waitUntilSettled("tiny");
    EXPECT_EQ(done->phase, DownloadStatus::Phase::completed());
    // Bytes 0 to 399,999 are on disk, so the range starts at 400000 and the config is not fetched
    // again.
    EXPECT_EQ(transport->requests().back().range, "bytes=400000-");
    expectInstalledFiles();
    downloads->resume("tiny"); // completed: nothing, no throw
    EXPECT_EQ(downloads->status("tiny")->phase, DownloadStatus::Phase::completed());
}

TEST_F(Coordinator, CancelDeletesTheStagingFolderAndDropsTheOldWorkersReports) {
    auto downloads = coordinator();
    const DownloadPlan plan = servedPlan(files());
    startHeld(*downloads, plan);
    downloads->cancel("tiny");
    const auto cancelled = downloads->status("tiny");
    EXPECT_EQ(cancelled->phase, DownloadStatus::Phase::cancelled());
    // The count falls to zero because the partial files are deleted, while the total still
    // describes the plan.
    EXPECT_EQ(cancelled->bytesDone, 0);
    EXPECT_EQ(cancelled->bytesTotal, plan.totalBytes());
    EXPECT_FALSE(fs::exists(staging()));
    // The stopped worker ended with a cancellation, which would read "paused": it was dropped.
    EXPECT_EQ(downloads->statuses(), std::vector<DownloadStatus>{*cancelled});

    // Forgetting works here because a cancelled job is no longer active.
    downloads->forget("tiny");
    EXPECT_TRUE(downloads->statuses().empty());

    // A completed job is not cancelled; a paused one is.
    transport->holdAt(std::nullopt);
    (void)downloads->start(plan);
    (void)downloads->waitUntilSettled("tiny");
    // Has no effect on a finished download: neither its phase nor the installed files change.
    downloads->cancel("tiny");
    EXPECT_EQ(downloads->status("tiny")->phase, DownloadStatus::Phase::completed());
    EXPECT_TRUE(fs::exists(installed()));
}

TEST_F(Coordinator, StartKeepsOrClearsStagingByFingerprint) {
    const DownloadPlan plan = servedPlan(files());
    // Builds by hand what an interrupted run leaves: one finished file, 1000 bytes of the next,
    // and a progress file holding the plan that the new one is compared with.
    DownloadPersisted persisted;
    persisted.plan = plan;
    writeFile(staging() / "config.json", config);
    writeFile(staging() / "weights/model.safetensors.partial", weights.substr(0, 1000));
    fs::create_directories(staging() / ".zorva");
    persisted.write(DownloadPersisted::location(staging()));
    {
        // Held at byte 0, so the worker adds nothing and the status counts only what was found on
        // disk: 22 bytes of config + 1000 = 1022. The block ends this coordinator before the next
        // one uses the same folder.
        transport->holdAt(0);
        auto downloads = coordinator();
        const DownloadStatus started = downloads->start(plan);
        EXPECT_EQ(started.bytesDone, static_cast<std::int64_t>(config.size()) + 1000);
        EXPECT_EQ(started.filesDone, 1);
    }
    // Another plan for the same model: the old folder goes.
    DownloadPlan changed = plan;
    // One byte less is enough to make it a different plan. Even the config, which is the same in
    // both, is then dropped and counted as not done.
    changed.files[1].size -= 1;
    transport->holdAt(0);
    auto downloads = coordinator();
    const DownloadStatus restarted = downloads->start(changed);
    EXPECT_EQ(restarted.bytesDone, 0);
    EXPECT_EQ(restarted.filesDone, 0);
}

TEST_F(Coordinator, AFailedWorkerShowsItsErrorAndTheBytesOnDisk) {
    auto downloads = coordinator();
    DownloadPlan plan = servedPlan(files());
    // The transport does not serve this file, so the worker finishes the other two and then fails.
    plan.files.push_back(DownloadPlan::File{"missing.bin", 10, std::string(64, 'c'), std::nullopt});
    (void)downloads->start(plan);
    const auto failed = downloads->waitUntilSettled("tiny");
    ASSERT_EQ(failed->phase.kind(), Kind::failed);
    EXPECT_EQ(failed->phase.error()->errorCase(), DownloadError::Case::sourceFailed);
    // The two finished files still count; only the 10 bytes of the missing one are left out.
    EXPECT_EQ(failed->bytesDone, plan.totalBytes() - 10);
    EXPECT_EQ(failed->filesDone, 2);
    downloads->pause("tiny"); // not active: nothing
    EXPECT_EQ(downloads->status("tiny"), failed);
    // A failed job is not marked as paused by the user, even after the pause call above.
    EXPECT_EQ(progressFile().value().userPaused, std::nullopt);

    // The text is 10 bytes long, as the plan says, and the checksum is corrected to match. A
    // failed job may be started again under the same id without being forgotten first.
    transport->serve(std::string(source) + "missing.bin", "0123456789");
    plan.files.back().sha256 = sha256Hex("0123456789");
    (void)downloads->start(plan);
    EXPECT_EQ(downloads->waitUntilSettled("tiny")->phase, DownloadStatus::Phase::completed());
}

TEST_F(Coordinator, RestoreRebuildsPausedJobsAndContinueRelaunchesUnpausedOnes) {
    const DownloadPlan plan = servedPlan(files());
    // Writes the progress file directly, so the folder name and its contents can disagree or be
    // malformed.
    const auto stage = [&](const std::string &name, const std::string &text) {
        writeFile(store.stagingRoot() / name / ".zorva" / "download.json", text);
    };
    // The config is marked as verified and the fallback as used, so the test can see both values
    // come back after the restore.
    const auto persistedText = [&](DownloadPlan p, std::optional<bool> userPaused) {
        DownloadPersisted persisted;
        persisted.plan = std::move(p);
        persisted.verified = {{"config.json", sha256Hex(config)}};
        persisted.usedFallback = true;
        persisted.userPaused = userPaused;
        return persisted.toJSON().serialized();
    };
    // Only this plan and "tiny" are sound. The others each break one rule: an id that differs from
    // its folder, a path leading out of the folder, an id starting with a dot, the same path
    // twice, a negative size, and a checksum that is not a digest.
    DownloadPlan pausedPlan = servedPlan(files(), "paused-by-user");
    DownloadPlan named = plan;
    named.id = "someone-else";
    DownloadPlan invalid = servedPlan(files(), "invalid");
    invalid.files[0].path = "../escape";
    DownloadPlan hidden = plan;
    hidden.id = ".hidden";
    DownloadPlan repeated = servedPlan(files(), "repeated");
    repeated.files[1].path = "config.json";
    DownloadPlan badSize = servedPlan(files(), "bad-size");
    badSize.files[1].size = -5;
    DownloadPlan noChecksum = servedPlan(files(), "no-checksum");
    noChecksum.files[1].sha256 = "not a digest";

    // An explicit false means the job was running when the app stopped, so it may be continued.
    stage("tiny", persistedText(plan, false));
    writeFile(staging() / "config.json", config);
    stage("paused-by-user", persistedText(pausedPlan, true));
    stage("mismatch", persistedText(named, std::nullopt));
    stage("invalid", persistedText(invalid, std::nullopt));
    stage(".hidden", persistedText(hidden, std::nullopt));
    stage("repeated", persistedText(repeated, std::nullopt));
    stage("bad-size", persistedText(badSize, std::nullopt));
    stage("no-checksum", persistedText(noChecksum, std::nullopt));
    // JSON cut off in the middle; it must be passed over without stopping the restore of the other
    // folders.
    stage("broken", "{\"plan\":");

    auto downloads = coordinator();
    const auto restored = downloads->restore();
    // Two of the nine folders qualify. Fatal, because the entries are indexed below.
    ASSERT_EQ(restored.size(), 2u);
    EXPECT_EQ(restored[0].id, "paused-by-user");
    const DownloadStatus &tiny = restored[1];
    EXPECT_EQ(tiny.id, "tiny");
    EXPECT_EQ(tiny.phase, DownloadStatus::Phase::paused());
    // Counted from the staging folder: the config is there in full and nothing of the weights, so
    // 22 bytes and one file.
    EXPECT_EQ(tiny.bytesDone, static_cast<std::int64_t>(config.size()));
    EXPECT_EQ(tiny.filesDone, 1);
    EXPECT_TRUE(tiny.usedFallback);
    EXPECT_EQ(tiny.sha256,
              (std::map<std::string, std::string>{{"config.json", sha256Hex(config)}}));
    EXPECT_EQ(tiny.bytesPerSecond, std::nullopt);

    // Restoring starts nothing; both jobs are paused until this call, which relaunches only the
    // one the user had not paused.
    EXPECT_EQ(downloads->continueInterrupted(), std::vector<std::string>{"tiny"});
    EXPECT_EQ(downloads->waitUntilSettled("tiny")->phase, DownloadStatus::Phase::completed());
    EXPECT_EQ(downloads->status("paused-by-user")->phase, DownloadStatus::Phase::paused());
    EXPECT_TRUE(fs::exists(store.stagingRoot() / "broken")) << "restore deletes nothing";
}

TEST_F(Coordinator, APauseSurvivesARestart) {
    const DownloadPlan plan = servedPlan(files());
    {
        // The block destroys the first coordinator, so the second can learn of the job only from
        // the staging folder.
        auto downloads = coordinator();
        startHeld(*downloads, plan);
        downloads->pause("tiny");
    }
    transport->holdAt(std::nullopt);
    auto downloads = coordinator();
    const auto restored = downloads->restore();
    ASSERT_EQ(restored.size(), 1u);
    // 22 bytes of config and the 400,000 bytes of the partial file make 400,022.
    EXPECT_EQ(restored[0].bytesDone, static_cast<std::int64_t>(config.size()) + 400'000);
    // The stored pause keeps the job out of the automatic continuation; it takes an explicit
    // resume to go on.
    EXPECT_TRUE(downloads->continueInterrupted().empty());
    EXPECT_EQ(downloads->status("tiny")->phase, DownloadStatus::Phase::paused());
    downloads->resume("tiny");
    EXPECT_EQ(downloads->waitUntilSettled("tiny")->phase, DownloadStatus::Phase::completed());
    EXPECT_EQ(transport->requests().back().range, "bytes=400000-");
}

TEST_F(Coordinator, RepairAndUpdateDownloadTheCardAgain) {
    auto downloads = coordinator();
    // Nothing is installed yet, so there is no card to repair from.
    EXPECT_EQ(thrown([&] { downloads->repair("tiny"); }), DownloadError::unknownDownload("tiny"));

    LocalModelCard card = testing::validCard("tiny");
    card.redistributable = true;
    card.baseURL = source;
    // Sizes and digests must match the bytes the transport serves, because the plan is made from
    // this card and the downloads are checked against it.
    card.files = {LocalModelFile{"config.json", static_cast<std::int64_t>(config.size()),
                                 sha256Hex(config), std::nullopt},
                  LocalModelFile{"weights/model.safetensors",
                                 static_cast<std::int64_t>(weights.size()), sha256Hex(weights),
                                 std::nullopt}};
    (void)servedPlan(files());
    (void)downloads->start(DownloadPlan::fromCard(card, ModelSourcePolicy::mirrorThenHub));
    EXPECT_EQ(downloads->waitUntilSettled("tiny")->phase, DownloadStatus::Phase::completed());
    ASSERT_TRUE(store.isInstalled("tiny"));

    // Damage the weights (same size); repair fetches them again and keeps the config.
    writeFile(installed() / "weights/model.safetensors", patternBytes(weights.size(), 5));
    // Counted before the repair, so that the difference shows how much was fetched: one request,
    // for the weights alone. The damaged file has the right size, so only its checksum gives it
    // away.
    const std::size_t before = transport->requests().size();
    const DownloadStatus repairing = downloads->repair("tiny");
    EXPECT_TRUE(repairing.replacesInstalled);
    EXPECT_EQ(downloads->waitUntilSettled("tiny")->phase, DownloadStatus::Phase::completed());
    EXPECT_EQ(readWhole(installed() / "weights/model.safetensors"), weights);
    EXPECT_EQ(transport->requests().size(), before + 1);
    EXPECT_EQ(downloads->verifyInstalled("tiny").state, InstalledVerification::State::intact);

    ModelUpdate update;
    update.id = "tiny";
    update.card = card;
    // An update goes through the same path as a first download: it begins as preparing and may
    // replace the installed model.
    EXPECT_EQ(downloads->start(update).phase, DownloadStatus::Phase::preparing());
    EXPECT_EQ(downloads->waitUntilSettled("tiny")->phase, DownloadStatus::Phase::completed());
}

TEST(SpeedWindowTest, SpeedOverTheLastSixSeconds) {
    using namespace std::chrono_literals;
    SpeedWindow window;
    // Times are passed in rather than read from a clock, so the test needs no waiting and its
    // results are exact.
    const auto t = SpeedWindow::Clock::time_point{} + 100s;
    EXPECT_FALSE(window.add(t, 1000, 10'000)) << "one sample gives no speed";
    EXPECT_FALSE(window.add(t + 400ms, 2000, 10'000)) << "the window is younger than 0.5 s";
    const auto estimate = window.add(t + 1s, 3000, 10'000);
    ASSERT_TRUE(estimate);
    // 2000 bytes more than the first sample, one second later. The remaining 7000 bytes at that
    // speed take 3.5 s.
    EXPECT_DOUBLE_EQ(estimate->bytesPerSecond, 2000);
    EXPECT_DOUBLE_EQ(estimate->etaSeconds, 3.5);
    // Samples older than 6 s leave the window.
    const auto later = window.add(t + 7s, 9000, 10'000);
    ASSERT_TRUE(later);
    // The samples at 0 s and 0.4 s have left, but the one at 1 s is exactly 6 s old and still
    // counts, giving 1000 bytes per second.
    EXPECT_DOUBLE_EQ(later->bytesPerSecond, (9000.0 - 3000.0) / 6.0);
    // The sample at 1 s is now 7 s old and gone, so the oldest is the one at 7 s, also with 9000
    // bytes. A speed of zero would give no usable time left, so there is no estimate.
    EXPECT_FALSE(window.add(t + 8s, 9000, 10'000)) << "no growth since the oldest sample";
    const auto finished = window.add(t + 9s, 12'000, 10'000);
    ASSERT_TRUE(finished);
    // 12,000 of 10,000 bytes would leave a negative remainder, so the time left stops at 0.
    EXPECT_EQ(finished->etaSeconds, 0) << "at or past the total";
}

} // namespace downloadCoordinatorTests
} // namespace
} // namespace zorva::local
