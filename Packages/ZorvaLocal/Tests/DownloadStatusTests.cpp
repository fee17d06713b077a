/*
 * The small value types around a download are tested here without running one: its status and
 * phases, the default delays and margins, the record kept on disk, and the count of bytes already
 * staged. The record gets the most attention, since it is read back after a restart. Damaged files
 * must read as absent, and of a readable record only the digests that agree with the plan are
 * used. The staging tests then build folders by hand and compare the count with them.
 */
#include "DownloadTestSupport.hpp"
#include "TempFolder.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadConfiguration.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadPersisted.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadStatus.hpp"
#include "ZorvaLocal/DownloadCoordinator/StagedBytes.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <unordered_set>

namespace zorva::local {
namespace {
namespace downloadStatusTests {

namespace fs = std::filesystem;
using testing::planFor;
using testing::sha256Hex;
using testing::TempFolder;
using testing::writeFile;
using Kind = DownloadStatus::Phase::Kind;

TEST(DownloadStatusTest, FractionAndPhases) {
    // A fresh status has a total of zero, so the fraction cannot come from a division. The phase
    // decides instead: 1.0 when completed, 0.0 otherwise.
    DownloadStatus status;
    status.phase = DownloadStatus::Phase::completed();
    EXPECT_EQ(status.fraction(), 1.0) << "a completed download without bytes";
    status.phase = DownloadStatus::Phase::downloading();
    EXPECT_EQ(status.fraction(), 0.0);
    status.bytesTotal = 200;
    status.bytesDone = 50;
    // Once a total is known the fraction is done over total, here 50 / 200. The next case, 500 /
    // 200, would give 2.5 and is cut to 1.0.
    EXPECT_DOUBLE_EQ(status.fraction(), 0.25);
    status.bytesDone = 500;
    EXPECT_EQ(status.fraction(), 1.0) << "capped";

    // Only the phases in which work is going on count as active; paused is not among them,
    // although such a download can still be resumed.
    for (const auto &[phase, active] : std::vector<std::pair<DownloadStatus::Phase, bool>>{
             {DownloadStatus::Phase::preparing(), true},
             {DownloadStatus::Phase::downloading(), true},
             {DownloadStatus::Phase::verifying(), true},
             {DownloadStatus::Phase::paused(), false},
             {DownloadStatus::Phase::failed(DownloadError::storage("x")), false},
             {DownloadStatus::Phase::completed(), false},
             {DownloadStatus::Phase::cancelled(), false}}) {
        EXPECT_EQ(phase.isActive(), active) << static_cast<int>(phase.kind());
    }
}

// The error is part of the phase's value, so two failures with different details are different
// statuses, both for comparison and as set elements.
TEST(DownloadStatusTest, FailedStatusesDifferByTheirError) {
    DownloadStatus a;
    a.id = "tiny";
    a.phase = DownloadStatus::Phase::failed(DownloadError::storage("disk"));
    DownloadStatus b = a;
    EXPECT_EQ(a, b);
    b.phase = DownloadStatus::Phase::failed(DownloadError::storage("other"));
    EXPECT_NE(a, b);
    const std::unordered_set<DownloadStatus> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

TEST(DownloadConfigurationTest, DefaultDelaysAndMargins) {
    const DownloadConfiguration configuration;
    EXPECT_EQ(configuration.maxAttemptsPerSource, 4);
    // The delay doubles from one second, 2^(attempt - 1), up to a limit of 20. Attempt 5 gives 16,
    // attempt 6 would give 32 and gets 20, and a very large attempt number stays there too.
    for (const auto &[attempt, seconds] : std::vector<std::pair<int, double>>{
             {1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 20}, {7, 20}, {1000, 20}}) {
        EXPECT_EQ(configuration.retryDelay(attempt), seconds) << attempt;
    }
    // The margin is the larger of 5 % and 500 MiB. For 20 GB the share is 1'000'000'000 bytes and
    // wins; for 2 GB it would be just 100'000'000, so the fixed minimum of 524'288'000 applies.
    EXPECT_EQ(configuration.safetyMargin(20'000'000'000), 1'000'000'000) << "5 % of 20 GB";
    EXPECT_EQ(configuration.safetyMargin(2'000'000'000), 524'288'000) << "500 MiB";
    EXPECT_EQ(configuration.transferMode, DownloadTransferMode::automatic);
    // Both hooks are empty by default, and a test fills in only the ones it wants to replace.
    EXPECT_FALSE(configuration.freeSpace);
    EXPECT_FALSE(configuration.write);
}

// One of the two files is recorded as verified, and the user's pause is left unset, so the
// optional key can be tested both absent and present.
DownloadPersisted samplePersisted() {
    DownloadPersisted persisted;
    persisted.plan = planFor("tiny", {{"config.json", "{}"}, {"weights/a.bin", "abc"}});
    persisted.verified = {{"config.json", sha256Hex("{}")}};
    persisted.usedFallback = true;
    return persisted;
}

TEST(DownloadPersistedTest, RoundTripsWithoutDependingOnKeyOrder) {
    DownloadPersisted persisted = samplePersisted();
    const std::string text = persisted.toJSON().serialized();
    EXPECT_EQ(text.find("userPaused"), std::string::npos) << "written only when set";
    // The absent key must come back as no value, which is not the same as false.
    const auto decoded = DownloadPersisted::fromJSON(*core::JSONValue::parse(text));
    EXPECT_EQ(decoded, persisted);
    EXPECT_EQ(decoded.userPaused, std::nullopt);

    persisted.userPaused = true;
    // Keys in another order than the writer's, and a key nobody knows.
    const std::string reordered =
        R"({"extra":[1],"userPaused":true,"usedFallback":true,"verified":)" +
        core::JSONValue(core::JSONValue::Object{{"config.json", sha256Hex("{}")}}).serialized() +
        R"(,"plan":)" + persisted.plan.toJSON().serialized() + "}";
    EXPECT_EQ(DownloadPersisted::fromJSON(*core::JSONValue::parse(reordered)), persisted);
}

TEST(DownloadPersistedTest, HostileFilesReadAsAbsent) {
    const TempFolder folder;
    // A valid plan goes into most of the cases, so that the refusal comes from the one part that
    // each case spoils.
    const std::string plan = samplePersisted().plan.toJSON().serialized();
    const std::vector<std::pair<std::string, std::string>> cases{
        {"no verified", R"({"plan":)" + plan + R"(,"usedFallback":false})"},
        {"no plan", R"({"verified":{},"usedFallback":false})"},
        {"no usedFallback", R"({"plan":)" + plan + R"(,"verified":{}})"},
        {"verified is a list", R"({"plan":)" + plan + R"(,"verified":[],"usedFallback":false})"},
        {"a digest that is a number",
         R"({"plan":)" + plan + R"(,"verified":{"a":1},"usedFallback":false})"},
        {"usedFallback as text", R"({"plan":)" + plan + R"(,"verified":{},"usedFallback":"yes"})"},
        {"userPaused as text",
         R"({"plan":)" + plan + R"(,"verified":{},"usedFallback":false,"userPaused":"1"})"},
        {"a source that is no address",
         R"({"plan":{"id":"tiny","files":[],"sources":["not a url"]},"verified":{},"usedFallback":false})"},
        {"a size that is text",
         R"({"plan":{"id":"tiny","files":[{"path":"a","size":"1"}],"sources":[]},"verified":{},"usedFallback":false})"},
        {"not JSON", "{\"plan\":"},
        {"an array", "[]"},
    };
    // The same file is overwritten for each case, and the name in the message tells which one
    // failed.
    for (const auto &[name, text] : cases) {
        const fs::path file = folder.path() / "download.json";
        writeFile(file, text);
        EXPECT_EQ(DownloadPersisted::read(file), std::nullopt) << name;
    }

    const fs::path good = folder.path() / "good.json";
    samplePersisted().write(good);
    // This shows that the file itself is readable, so the refusal of the link below is due to the
    // link and not to the contents.
    ASSERT_NE(DownloadPersisted::read(good), std::nullopt);
    fs::create_symlink(good, folder.path() / "link.json");
    EXPECT_EQ(DownloadPersisted::read(folder.path() / "link.json"), std::nullopt)
        << "a link is not followed";
    EXPECT_EQ(DownloadPersisted::read(folder.path() / "missing.json"), std::nullopt);
    fs::create_directory(folder.path() / "folder.json");
    EXPECT_EQ(DownloadPersisted::read(folder.path() / "folder.json"), std::nullopt);
    // One byte more than the largest size that is read.
    writeFile(folder.path() / "huge.json", std::string(DownloadPersisted::maxFileBytes + 1, ' '));
    EXPECT_EQ(DownloadPersisted::read(folder.path() / "huge.json"), std::nullopt);

    const ModelStore store(folder.path());
    // The id would lead out of the store's folder, so the lookup yields nothing instead of reading
    // there.
    EXPECT_EQ(DownloadPersisted::read(store, "../escape"), std::nullopt);
}

TEST(DownloadPersistedTest, TrustsOnlyEntriesThatAgreeWithThePlan) {
    DownloadPersisted persisted = samplePersisted();
    // This is a reference into the record, so it changes when the record's plan is replaced
    // further down. The copy for the git-only variant is therefore taken before that.
    const DownloadPlan &plan = persisted.plan;
    persisted.verified = {
        {"config.json", sha256Hex("{}")},      // agrees
        {"weights/a.bin", sha256Hex("other")}, // disagrees with the plan's digest
        {"not-in-plan.bin", sha256Hex("x")},   // another file
    };
    // An entry survives only if its path is in the plan and its digest equals the plan's. The
    // others are dropped one by one and do not spoil the entry that agrees.
    EXPECT_EQ(persisted.trustedVerified(plan),
              (std::map<std::string, std::string>{{"config.json", sha256Hex("{}")}}));

    persisted.verified = {{"config.json", std::string(64, 'Z')}};
    EXPECT_TRUE(persisted.trustedVerified(plan).empty()) << "not a lowercase digest";

    // A git-blob-only file: any well-formed SHA-256 recorded for it stands.
    DownloadPlan blobOnly = plan;
    // Without a SHA-256 in the plan there is nothing to compare the recorded digest with, so only
    // its form can be checked.
    blobOnly.files[1].sha256.reset();
    blobOnly.files[1].gitBlobSHA1 = std::string(40, 'b');
    // The record must hold the same plan that is asked about, or the check for another plan would
    // empty the result.
    persisted.plan = blobOnly;
    persisted.verified = {{"weights/a.bin", sha256Hex("abc")}};
    EXPECT_EQ(persisted.trustedVerified(blobOnly).size(), 1u);

    // Another plan's record trusts nothing, whatever its entries say.
    DownloadPlan other = blobOnly;
    // A single byte more in one file's size is enough to make it another plan, and even the entry
    // accepted just before is then refused.
    other.files[1].size += 1;
    EXPECT_TRUE(persisted.trustedVerified(other).empty());
}

TEST(StagedBytesTest, CountsFinishedAndPartialFiles) {
    const TempFolder folder;
    const ModelStore store(folder.path());
    const DownloadPlan plan = planFor("tiny", {{"a.bin", std::string(100, 'a')},
                                               {"sub/b.bin", std::string(50, 'b')},
                                               {"c.bin", std::string(30, 'c')},
                                               {"d.bin", std::string(10, 'd')}});
    const fs::path staging = store.stagingDirectory("tiny");
    writeFile(staging / "a.bin", std::string(100, 'a'));            // complete
    writeFile(staging / "sub/b.bin", std::string(49, 'b'));         // wrong size...
    writeFile(staging / "sub/b.bin.partial", std::string(70, 'b')); // ...partial capped
    writeFile(staging / "c.bin.partial", std::string(12, 'c'));     // partial only
    fs::create_directories(staging / "d.bin");                      // not a file
    // The complete file gives 100 bytes and is the only finished one. The second has 49 of 50
    // bytes under its final name and is passed over for its partial, whose 70 bytes are capped at
    // 50. The third adds its 12 partial bytes, and the directory adds nothing, which makes 162
    // bytes and one file.
    EXPECT_EQ(StagedBytes::count(store, plan), (StagedBytes{100 + 50 + 12, 1}));

    DownloadPlan unsafe = plan;
    // An id that would leave the store's folder counts as nothing staged, not as an error.
    unsafe.id = "../tiny";
    EXPECT_EQ(StagedBytes::count(store, unsafe), (StagedBytes{0, 0}));

    // A link inside the staging folder is never counted through.
    fs::remove(staging / "a.bin");
    fs::create_directories(folder.path() / "elsewhere");
    writeFile(folder.path() / "elsewhere/a.bin", std::string(100, 'a'));
    // The linked folder holds a file with the right name and size, so it would count as finished
    // if the link were followed.
    fs::create_directory_symlink(folder.path() / "elsewhere", staging / "sub2");
    DownloadPlan linked = plan;
    linked.files[0].path = "sub2/a.bin";
    // Only the number of finished files is compared, because the partial files from above are
    // still there and still add bytes.
    EXPECT_EQ(StagedBytes::count(store, linked).files, 0);
}

} // namespace downloadStatusTests
} // namespace
} // namespace zorva::local
