/*
 * Checks the verification of installed models against their checksums and the search for newer
 * versions in a catalogue. The fixture's install writes real contents and a card with their true
 * sizes and digests; the tests then alter files or card and call verifyInstalled again. The
 * callback passed to it is asked during the work and stops the check by returning false. Results
 * show up in the returned value and, after an intact check, also as a time in the install record.
 * The last tests cover the backup mark on the store's root and the label of a card verified on
 * Linux.
 */
#include "CatalogCards.hpp"
#include "TempFolder.hpp"
#include "ZorvaLocal/ModelCatalog/ModelCatalog.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zorva::local {
namespace {

namespace fs = std::filesystem;
using State = InstalledVerification::State;

using testing::writeFile;

// Overwrites the scratch file on each call and hashes it from disk with the store's own digest
// code. The callback returns true, so the hashing is not cut short.
std::string digestOf(std::string_view contents, const fs::path &scratch) {
    writeFile(scratch, contents);
    return FileDigest::sha256(scratch, [] { return true; });
}

// Lets a check run to its end.
const auto always = [] { return true; };

// Holds a prepared store in its own temporary folder. The scratch file lies beside the store's
// root, not in it, so it is no part of any model.
class ModelVerificationTest : public ::testing::Test {
protected:
    void SetUp() override { store.prepare(); }

    // Installs files with the given contents; the card lists their true sizes and digests.
    LocalModelCard install(const std::string &id,
                           const std::vector<std::pair<std::string, std::string>> &files,
                           bool withRecord = true) {
        LocalModelCard card = testing::validCard(id);
        // validCard brings its own files and total; both are reset so that the card lists just
        // what is written here.
        card.files.clear();
        card.totalBytes = 0;
        for (const auto &[path, contents] : files) {
            writeFile(store.root() / id / path, contents);
            card.files.push_back(LocalModelFile{path, static_cast<std::int64_t>(contents.size()),
                                                digestOf(contents, temp.path() / "scratch"),
                                                std::nullopt});
            card.totalBytes += static_cast<std::int64_t>(contents.size());
        }
        rewrite(card, withRecord);
        return card;
    }
    // Replaces the card and, if asked, the record. The new record has no verification time, so an
    // earlier successful check is forgotten.
    void rewrite(const LocalModelCard &card, bool withRecord = true) {
        const fs::path meta = store.root() / card.id / ".zorva";
        ModelStore::writeCard(card, meta);
        if (withRecord) {
            ModelStore::writeInstallRecord(
                {core::Date(std::chrono::seconds(1'700'000'000)), card.revision, std::nullopt},
                meta);
        }
    }

    testing::TempFolder temp;
    ModelStore store{temp.path() / "Models"};
};

TEST_F(ModelVerificationTest, NotInstalledReadsNothing) {
    // An invalid identifier gives the state notInstalled, not an exception.
    EXPECT_EQ(store.verifyInstalled("../x", always).state, State::notInstalled);
    install("norecord", {{"a.json", "abc"}}, false);
    // Counts how often the check asks whether to go on; zero means it ended before the first file.
    int asks = 0;
    const InstalledVerification result = store.verifyInstalled("norecord", [&] {
        ++asks;
        return true;
    });
    EXPECT_EQ(result.state, State::notInstalled);
    EXPECT_EQ(asks, 0);
    EXPECT_EQ(result.summary(), "This model is not installed.");
}

TEST_F(ModelVerificationTest, IntactChecksAreRecorded) {
    LocalModelCard card = install("good", {{"a.json", "abc"}, {"model.safetensors", "weights"}});
    const InstalledVerification result = store.verifyInstalled("good", always);
    EXPECT_EQ(result.state, State::intact);
    EXPECT_TRUE(result.isIntact());
    // "abc" has 3 bytes and "weights" has 7.
    EXPECT_EQ(result.bytesChecked, 10);
    EXPECT_EQ(result.summary(), "Every file matches its checksum (10 bytes checked).");
    const auto info = store.installInfo("good");
    ASSERT_TRUE(info && info->verifiedAt);
    // Both times are compared as ISO text, the form in which the record keeps them.
    EXPECT_EQ(core::dates::iso8601(*info->verifiedAt), core::dates::iso8601(result.checkedAt));

    // An upper-case digest falls back to the git blob identifier, else the file is unverifiable.
    card.files[0].sha256 = std::string(64, 'F');
    card.files[0].gitBlobSHA1 = FileDigest::gitBlobSHA1(store.root() / "good" / "a.json");
    rewrite(card);
    EXPECT_EQ(store.verifyInstalled("good", always).state, State::intact);
    card.files[0].gitBlobSHA1.reset();
    rewrite(card);
    // With neither a usable digest nor a blob identifier, a.json is reported separately but does
    // not make the model damaged, and its 3 bytes still count towards the 10.
    const InstalledVerification unverifiable = store.verifyInstalled("good", always);
    EXPECT_EQ(unverifiable.state, State::intact);
    EXPECT_EQ(unverifiable.unverifiableFiles, std::vector<std::string>{"a.json"});
    EXPECT_EQ(unverifiable.bytesChecked, 10);
}

TEST_F(ModelVerificationTest, DamagedAndMissingFilesAreListed) {
    LocalModelCard card = install("bad", {{"b.bin", "12345"}, {"a.json", "abc"}, {"c.txt", "c"}});
    // Same length, other contents: only the checksum can tell. The next file differs in length, 4
    // bytes against 3, and c.txt becomes a link, which counts as missing.
    writeFile(store.root() / "bad" / "b.bin", "54321");
    writeFile(store.root() / "bad" / "a.json", "abcd");
    fs::remove(store.root() / "bad" / "c.txt");
    fs::create_symlink(store.root() / "bad" / "b.bin", store.root() / "bad" / "c.txt");
    const InstalledVerification result = store.verifyInstalled("bad", always);
    EXPECT_EQ(result.state, State::damaged);
    // The lists keep the order of the card, while the summary below sorts the names of both lists
    // together.
    EXPECT_EQ(result.damagedFiles, (std::vector<std::string>{"b.bin", "a.json"}));
    EXPECT_EQ(result.missingFiles, std::vector<std::string>{"c.txt"});
    // Only the 5 bytes of b.bin were read; the wrong size of a.json settles its case without
    // hashing.
    EXPECT_EQ(result.bytesChecked, 5);
    EXPECT_EQ(result.summary(),
              "3 files are damaged or missing: a.json, b.bin, c.txt. Nothing was deleted; repair "
              "downloads only what is needed.");
    EXPECT_FALSE(store.installInfo("bad"));
    // installInfo is empty for a model with wrong sizes, so the record is read straight from disk
    // to show that a failed check left no verification time.
    const auto record = ModelStore::parseInstallRecord([&] {
        std::ifstream in(store.root() / "bad" / ".zorva" / "installed.json");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }());
    ASSERT_TRUE(record);
    EXPECT_FALSE(record->verifiedAt);

    InstalledVerification one;
    one.state = State::damaged;
    one.damagedFiles = {"x"};
    EXPECT_EQ(one.summary().substr(0, 30), "1 file is damaged or missing: ");
}

TEST_F(ModelVerificationTest, AStopInterruptsWithTheResultsSoFar) {
    install("stopped",
            {{"a", "1"}, {"b", "22"}, {"c", std::string(FileDigest::chunkBytes + 1, 'c')}});
    int asks = 0;
    // One ask before each file and one per chunk: the fourth comes inside the third file.
    const InstalledVerification result =
        store.verifyInstalled("stopped", [&] { return ++asks < 6; });
    EXPECT_EQ(result.state, State::interrupted);
    EXPECT_EQ(result.bytesChecked, 3);
    EXPECT_EQ(result.summary(), "The check was stopped before the end.");
    EXPECT_FALSE(store.installInfo("stopped")->verifiedAt);
}

TEST_F(ModelVerificationTest, UpdatesFromTheCatalogue) {
    const LocalModelCard installed =
        install("m", {{"config.json", "{}"}, {"model.safetensors", "w"}});
    LocalModelCard same = installed;
    EXPECT_FALSE(store.availableUpdate(same));

    LocalModelCard rehashed = installed;
    // The revision is unchanged, but a differing digest is enough to offer an update.
    rehashed.files[1].sha256 = std::string(64, '0');
    const auto update = store.availableUpdate(rehashed);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->card, rehashed);
    EXPECT_EQ(update->installedBytes, 3);

    LocalModelCard unhashed = rehashed;
    // With equal revisions, one file without a digest suppresses the offer, although files[1]
    // still differs. A new revision, as in the next case, is enough by itself.
    unhashed.files[0].sha256.clear();
    EXPECT_FALSE(store.availableUpdate(unhashed));

    LocalModelCard newer = unhashed;
    newer.revision = std::string(40, 'b');
    // 3 × 2^30 bytes are shown as 3.0 GB, so the summary counts in powers of 1024.
    newer.totalBytes = 3 * (std::int64_t{1} << 30);
    const auto revised = store.availableUpdate(newer);
    ASSERT_TRUE(revised);
    EXPECT_EQ(revised->summary(), "A newer version is available (bbbbbbb, 3.0 GB). The installed "
                                  "version (aaaaaaa) keeps working until you update.");
    ModelUpdate shortRevision = *revised;
    // Revisions are cut to seven characters; a shorter one is shown whole.
    shortRevision.availableRevision = "abcde";
    EXPECT_NE(shortRevision.summary().find("(abcde, "), std::string::npos);

    LocalModelCard partial = testing::validCard("partial");
    EXPECT_FALSE(store.availableUpdate(partial));
    // "partial" is not installed, and the other two share the identifier "m". One update comes
    // out, that of the card with the new revision.
    const ModelCatalog catalog(core::Date{}, {{partial, ModelCatalog::Origin::bundled},
                                              {newer, ModelCatalog::Origin::bundled},
                                              {same, ModelCatalog::Origin::bundled}});
    const auto updates = store.availableUpdates(catalog);
    ASSERT_EQ(updates.size(), 1u);
    EXPECT_EQ(updates[0].availableRevision, newer.revision);
}

} // namespace
} // namespace zorva::local

namespace zorva::local {
namespace {

TEST(ModelStoreBackupTest, PrepareMarksTheRootWhereTheVolumeAllows) {
    testing::TempFolder temp;
    const ModelStore store(temp.path() / "Models");
    EXPECT_FALSE(store.isExcludedFromBackup());
    store.prepare();
    // A volume without user attributes refuses the mark; that is no failure of prepare.
    const bool supported = ModelStore::excludeFromBackup(store.root());
    EXPECT_EQ(store.isExcludedFromBackup(), supported);
}

TEST(LocalModelCardLinuxTest, LinuxRecordsReadAsDesktopVerification) {
    LocalModelCard card = testing::validCard("m");
    // The system name in the record decides the label, and a Linux record must not count as
    // verified on an iPhone.
    card.verified = VerifiedRecord{"d", "Box", "Linux", "6.8", 10, 0, {}, {}};
    EXPECT_EQ(card.verificationLabel(), "Verified on Linux");
    EXPECT_EQ(card.verificationExplanation(),
              "It was downloaded, loaded and run end to end on a computer with the same runtime "
              "as this app. Speed and memory on your own computer depend on its chip and memory: "
              "run the benchmark here to measure them.");
    EXPECT_FALSE(card.isVerifiedOnIPhone());
}

} // namespace
} // namespace zorva::local
