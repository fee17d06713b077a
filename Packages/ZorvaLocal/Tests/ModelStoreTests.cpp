/*
 * Runs the model store against real files in a temporary folder and checks what it counts as
 * installed, listed, left over or removable. A complete model is a folder under the root with its
 * files plus a card and an install record in ".zorva"; downloads live in separate staging folders.
 * The tests build these layouts with install and writeCard, then spoil one part at a time: a size,
 * a link, the record or the card's identifier. Sizes are mostly checked as lower bounds, because
 * the space allocated on disk depends on the file system.
 */
#include "TempFolder.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace zorva::local {
namespace {
namespace modelStoreTests {
namespace fs = std::filesystem;

using testing::writeFile;

// The identifier doubles as the display name. With no files given the card describes a model that
// needs none, so its card and record alone make it complete.
LocalModelCard cardFor(const std::string &id, std::vector<LocalModelFile> files = {}) {
    LocalModelCard card;
    card.id = id;
    card.displayName = id;
    card.family = "Tiny";
    card.revision = std::string(40, 'a');
    card.files = std::move(files);
    card.contextLength = 2048;
    card.capabilities = {core::Capability::text};
    return card;
}

// A fixed time makes the record's text predictable, and the empty last field means the model was
// never verified.
const ModelStore::InstallRecord record{core::Date(std::chrono::seconds(1'700'000'000)),
                                       std::string(40, 'a'), std::nullopt};

// A model folder with its card, its record and files of the card's sizes.
void install(const ModelStore &store, const LocalModelCard &card) {
    const fs::path folder = store.root() / card.id;
    for (const auto &file : card.files) {
        // Contents are filler of the listed length, and the cards here carry empty digests. That
        // is enough because the installed test looks at sizes, not at checksums.
        writeFile(folder / file.path, std::string(static_cast<std::size_t>(file.size), 'x'));
    }
    ModelStore::writeCard(card, folder / ".zorva");
    ModelStore::writeInstallRecord(record, folder / ".zorva");
}

// Gives each test its own prepared store. The store's initialiser calls temp.path(), so temp has
// to stay declared before it; members are built in order of declaration.
class ModelStoreTest : public ::testing::Test {
protected:
    testing::TempFolder temp;
    ModelStore store{temp.path() / "Models"};
    void SetUp() override { store.prepare(); }
};

TEST_F(ModelStoreTest, RefusedIdentifiers) {
    for (const char *id : {".staging", "a/b", ""}) {
        try {
            (void)store.directory(id);
            // Reached only if directory() accepted the identifier. The queries below answer the
            // same bad identifiers with false or nothing instead of throwing.
            ADD_FAILURE() << id;
        } catch (const core::ZorvaError &error) {
            EXPECT_EQ(error.message(),
                      "\u201C" + std::string(id) + "\u201D is not a valid model identifier.");
        }
        EXPECT_FALSE(store.isInstalled(id));
        EXPECT_FALSE(store.card(id));
    }
}

TEST_F(ModelStoreTest, InstalledTest) {
    install(store, cardFor("empty"));
    EXPECT_TRUE(store.isInstalled("empty"));
    EXPECT_EQ(store.installInfo("empty"), record);
    EXPECT_EQ(store.installedRevision("empty"), std::string(40, 'a'));

    install(store, cardFor("short", {{"model.safetensors", 4, "", {}}}));
    EXPECT_TRUE(store.isInstalled("short"));
    // Three bytes where the card says four. The record is still in place, yet installInfo is empty
    // too, because it answers for complete models only.
    writeFile(store.root() / "short" / "model.safetensors", "xxx");
    EXPECT_FALSE(store.isInstalled("short"));
    EXPECT_FALSE(store.loadableDirectory("short"));
    EXPECT_FALSE(store.installInfo("short"));

    install(store, cardFor("linked", {{"model.safetensors", 4, "", {}}}));
    // The target has the four bytes the card asks for, so the refusal can come only from the file
    // being a symbolic link.
    writeFile(temp.path() / "real", "xxxx");
    fs::remove(store.root() / "linked" / "model.safetensors");
    fs::create_symlink(temp.path() / "real", store.root() / "linked" / "model.safetensors");
    EXPECT_FALSE(store.isInstalled("linked"));
    EXPECT_EQ(ModelStore::fileSize(store.root() / "linked" / "model.safetensors"), std::nullopt);
    EXPECT_EQ(ModelStore::fileSize(store.root()), std::nullopt);
    writeFile(temp.path() / "empty-file", "");
    // Zero is a real size and differs from nullopt, which stands for a link or a folder.
    EXPECT_EQ(ModelStore::fileSize(temp.path() / "empty-file"), 0);
}

TEST_F(ModelStoreTest, InstallRecords) {
    // 1,700,000,000 seconds after the Unix epoch is 2023-11-14T22:13:20Z. An absent verification
    // time is left out of the text instead of being written as null.
    EXPECT_EQ(ModelStore::installRecordText(record),
              R"({"installedAt":"2023-11-14T22:13:20Z","revision":")" + std::string(40, 'a') +
                  R"("})");
    // Times must be whole seconds with a full date and time; a fraction, a bare date or a missing
    // installedAt makes the whole record unreadable.
    EXPECT_FALSE(ModelStore::parseInstallRecord(
        R"({"installedAt":"2023-11-14T22:13:20.5Z","revision":"r"})"));
    EXPECT_FALSE(ModelStore::parseInstallRecord(R"({"installedAt":"2023-11-14","revision":"r"})"));
    EXPECT_FALSE(ModelStore::parseInstallRecord(R"({"revision":"r"})"));
    EXPECT_FALSE(ModelStore::parseInstallRecord("not json"));
    // When reading, null counts as absent and the unknown key "x" is ignored.
    const auto withNull = ModelStore::parseInstallRecord(
        R"({"installedAt":"2023-11-14T22:13:20Z","revision":"r","verifiedAt":null,"x":1})");
    ASSERT_TRUE(withNull);
    EXPECT_FALSE(withNull->verifiedAt);

    // The model is complete except for its record, which shows that an unreadable record has the
    // same effect as none.
    install(store, cardFor("fraction"));
    writeFile(store.root() / "fraction" / ".zorva" / "installed.json",
              R"({"installedAt":"2023-11-14T22:13:20.5Z","revision":"r"})");
    EXPECT_FALSE(store.isInstalled("fraction"));
}

TEST_F(ModelStoreTest, CardFileIsSortedCompactWithEscapedSlashes) {
    LocalModelCard card = cardFor("c");
    card.repo = "owner/name";
    ModelStore::writeCard(card, store.root() / "c" / ".zorva");
    const std::string text = ModelStore::cardFileText(card);
    // The slash is written as a backslash and a slash, which JSON reads back as a plain slash, so
    // the round trip below still yields an equal card.
    EXPECT_NE(text.find(R"("repo":"owner\/name")"), std::string::npos);
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_EQ(store.installedCard("c"), card);
    // A damaged card file reads as no card; an exception here would fail the test.
    writeFile(store.root() / "c" / ".zorva" / "card.json", "{broken");
    EXPECT_FALSE(store.installedCard("c"));
}

TEST_F(ModelStoreTest, StagingCardDuringFirstDownload) {
    ModelStore::writeCard(cardFor("dl"), store.stagingDirectory("dl") / ".zorva");
    // card() also looks in the staging folder, so a model can be described while its first
    // download runs. installedCard() does not, and keeps the two states apart.
    EXPECT_EQ(store.card("dl"), cardFor("dl"));
    EXPECT_FALSE(store.installedCard("dl"));
    EXPECT_FALSE(store.isInstalled("dl"));
}

TEST_F(ModelStoreTest, Resolve) {
    const fs::path folder = store.root() / "m";
    fs::create_directories(folder);
    // The target need not exist yet, nor the folders leading to it.
    EXPECT_EQ(ModelStore::resolve("new/file", folder), folder / "new" / "file");
    // Returns the refusal's message, or an empty string when the path was accepted.
    const auto messageOf = [&](std::string_view path) {
        try {
            (void)ModelStore::resolve(path, folder);
        } catch (const core::ZorvaError &error) {
            return error.message();
        }
        return std::string();
    };
    EXPECT_EQ(messageOf("../x"), "The file path \u201C../x\u201D is not allowed.");
    fs::create_directories(folder / "inside");
    // The link stays within the model folder and is refused all the same: it is the link that
    // matters, not where it leads.
    fs::create_directory_symlink(folder / "inside", folder / "link");
    EXPECT_EQ(messageOf("link/file"),
              "The file path \u201Clink/file\u201D goes through a symbolic link; it was not "
              "written.");
}

TEST_F(ModelStoreTest, ListingAndSizes) {
    install(store, cardFor("b-model", {{"w.safetensors", 5000, "", {}}}));
    install(store, cardFor("a-model"));
    ModelStore::writeCard(cardFor("c-download"), store.stagingDirectory("c-download") / ".zorva");
    // The card names "someone-else" but sits in the folder "mismatch", so the listing leaves it
    // out. That is why five folders give four models.
    ModelStore::writeCard(cardFor("someone-else"), store.root() / "mismatch" / ".zorva");
    ModelStore::writeCard(cardFor("no-record"), store.root() / "no-record" / ".zorva");

    const auto models = store.models();
    // The order does not follow creation, as b-model was made before a-model, and the staged
    // download is sorted in among the rest. A card without a record is listed as incomplete, with
    // the model folder as its directory.
    ASSERT_EQ(models.size(), 4u);
    EXPECT_EQ(models[0].id(), "a-model");
    EXPECT_EQ(models[1].id(), "b-model");
    EXPECT_EQ(models[2].id(), "c-download");
    EXPECT_FALSE(models[2].isComplete);
    EXPECT_EQ(models[2].directory, store.stagingDirectory("c-download"));
    EXPECT_FALSE(models[2].installedAt);
    EXPECT_EQ(models[3].id(), "no-record");
    EXPECT_FALSE(models[3].isComplete);
    EXPECT_EQ(models[3].directory, store.directory("no-record"));
    EXPECT_GE(models[1].bytesOnDisk, 5000);
    EXPECT_EQ(models[1].installedAt, record.installedAt);

    const auto installed = store.installed();
    ASSERT_EQ(installed.size(), 2u);
    EXPECT_EQ(installed[0].id(), "a-model");
    EXPECT_GE(store.totalBytesOnDisk(), models[1].bytesOnDisk);

    // Hidden files count towards the size, so 4096 more bytes must show up in the total.
    writeFile(store.root() / "b-model" / ".hidden", std::string(4096, 'h'));
    EXPECT_GT(ModelStore::allocatedBytes(store.root() / "b-model"), models[1].bytesOnDisk);
    EXPECT_EQ(ModelStore(temp.path() / "absent").models().size(), 0u);
    EXPECT_EQ(ModelStore(temp.path() / "absent").totalBytesOnDisk(), 0);
    // Free space can be asked for even when neither the root nor its parent exists yet.
    EXPECT_TRUE(ModelStore(temp.path() / "absent" / "deeper").availableDiskBytes());
}

TEST_F(ModelStoreTest, RemovesOrphans) {
    install(store, cardFor("keep"));
    // A folder that has a card, even one of another model, is no orphan and survives. The cache
    // folder without a card goes.
    ModelStore::writeCard(cardFor("other-id"), store.root() / "mismatch" / ".zorva");
    writeFile(store.root() / ".cache" / "junk", std::string(8192, 'j'));
    // The progress file is what keeps this staging folder; the empty one beside it is removed.
    writeFile(store.stagingDirectory("dl") / ".zorva" / "download.json", "{}");
    fs::create_directories(store.stagingDirectory("empty"));
    EXPECT_GE(store.removeOrphans(), 8192);
    EXPECT_FALSE(fs::exists(store.root() / ".cache"));
    EXPECT_TRUE(fs::exists(store.root() / "mismatch"));
    EXPECT_TRUE(fs::exists(store.stagingDirectory("dl")));
    EXPECT_FALSE(fs::exists(store.stagingDirectory("empty")));

    fs::remove_all(store.stagingDirectory("dl"));
    // A lone .DS_Store must not keep the staging root alive once its last download is gone.
    writeFile(store.stagingRoot() / ".DS_Store", "");
    (void)store.removeOrphans();
    EXPECT_FALSE(fs::exists(store.stagingRoot()));
}

// What the store leaves out of installed() and no download accounts for, found and measured:
// a model folder put in by hand (no card), a loose file, a staging folder with no progress file,
// and model folders with a card that are no complete installation (no install record, a file
// cut short, a card of another model). Never a complete model nor a download under way.
TEST_F(ModelStoreTest, FindsWhatItDoesNotListWithTheirSizesAndRemovesIt) {
    install(store, cardFor("keep"));
    ModelStore::writeCard(cardFor("other-id"), store.root() / "mismatch" / ".zorva");
    writeFile(store.root() / "Qwen2.5-0.5B" / "model.safetensors", std::string(64 * 1024, 'w'));
    writeFile(store.root() / "notes.txt", std::string(8192, 'n'));
    writeFile(store.stagingDirectory("dl") / ".zorva" / "download.json", "{}");
    writeFile(store.stagingDirectory("stale") / "part.bin", std::string(4096, 's'));
    const LocalModelCard unrecorded =
        cardFor("no-record", {LocalModelFile{"w.bin", 16 * 1024, "", std::nullopt}});
    writeFile(store.directory("no-record") / "w.bin", std::string(16 * 1024, 'r'));
    ModelStore::writeCard(unrecorded, store.directory("no-record") / ".zorva");
    install(store, cardFor("cut-short", {LocalModelFile{"w.bin", 32 * 1024, "", std::nullopt}}));
    // install() wrote 32 KiB; this overwrites the file with 1 KiB, so card and record are fine but
    // the size is not.
    writeFile(store.directory("cut-short") / "w.bin", std::string(1024, 'c'));
    EXPECT_TRUE(ModelStore(temp.path() / "absent").unlisted().empty());

    const auto found = store.unlisted();
    // Entries of the root come first, by name with capitals before small letters, then those of
    // the staging root. The flag is true for the folders that hold a card and false for plain
    // leftovers.
    const std::vector<std::pair<fs::path, bool>> expected{
        {store.root() / "Qwen2.5-0.5B", false}, {store.directory("cut-short"), true},
        {store.root() / "mismatch", true},      {store.directory("no-record"), true},
        {store.root() / "notes.txt", false},    {store.stagingDirectory("stale"), false}};
    ASSERT_EQ(found.size(), expected.size());
    std::int64_t leftovers = 0;
    for (std::size_t index = 0; index < expected.size(); ++index) {
        EXPECT_EQ(found[index].path, expected[index].first) << index;
        EXPECT_EQ(found[index].isIncompleteModel, expected[index].second) << index;
        leftovers += found[index].bytes;
    }
    EXPECT_GE(found[0].bytes, 64 * 1024);
    EXPECT_GE(found[3].bytes, 16 * 1024);
    EXPECT_GE(found[4].bytes, 8192);
    EXPECT_GE(found[5].bytes, 4096);
    // None of it is installed, all of it is in the total.
    for (const auto &model : store.installed()) {
        EXPECT_EQ(model.id(), "keep");
    }
    EXPECT_GE(store.totalBytesOnDisk(), leftovers + store.bytesOnDisk("keep"));

    // The orphans go first and alone; the incomplete models with the rest.
    (void)store.removeOrphans();
    // Six were found; the three without a card are gone and the three flagged as incomplete models
    // remain. Among these no-record alone holds 16 KiB, hence the bound below.
    ASSERT_EQ(store.unlisted().size(), 3U);
    EXPECT_GE(store.removeUnlisted(), 16 * 1024);
    EXPECT_TRUE(store.unlisted().empty());
    EXPECT_TRUE(fs::exists(store.directory("keep")));
    EXPECT_FALSE(fs::exists(store.root() / "mismatch"));
    EXPECT_FALSE(fs::exists(store.directory("no-record")));
    EXPECT_TRUE(fs::exists(store.stagingDirectory("dl")));
}

// Erasing the folder: every entry of both roots goes, a link as itself with its target kept
// and counted nothing; a link in place of a model folder goes the same way through remove().
TEST_F(ModelStoreTest, RemovesEverythingAndLinksAsLinks) {
    install(store, cardFor("keep", {LocalModelFile{"w.bin", 16 * 1024, "", std::nullopt}}));
    writeFile(store.directory("keep") / "w.bin", std::string(16 * 1024, 'k'));
    writeFile(store.stagingDirectory("dl") / ".zorva" / "download.json", "{}");
    writeFile(store.root() / "notes.txt", std::string(8192, 'n'));
    const fs::path outside = temp.path() / "outside";
    writeFile(outside / "big.bin", std::string(256 * 1024, 'o'));
    fs::create_directory_symlink(outside, store.root() / "linked");
    fs::create_directory_symlink(outside, store.root() / "link-model");
    // Written through the link's target, so "link-model" looks like a model folder with a matching
    // card.
    ModelStore::writeCard(cardFor("link-model"), outside / ".zorva");

    EXPECT_TRUE(store.hasFolders("link-model"));
    EXPECT_EQ(store.remove("link-model"), 0) << "a link counts nothing";
    EXPECT_FALSE(store.hasFolders("link-model"));
    EXPECT_TRUE(fs::exists(outside / "big.bin"));

    const std::int64_t freed = store.removeAll();
    EXPECT_GE(freed, 16 * 1024 + 8192);
    // The file outside has 256 KiB. Staying below that shows that its size was not added through
    // the remaining link "linked".
    EXPECT_LT(freed, 256 * 1024);
    // The root itself stays as an empty folder, and the download under way goes with the rest.
    EXPECT_TRUE(fs::is_directory(store.root()));
    EXPECT_TRUE(fs::is_empty(store.root()));
    EXPECT_TRUE(fs::exists(outside / "big.bin"));
    EXPECT_FALSE(store.hasFolders("keep"));
    EXPECT_FALSE(store.hasFolders("dl"));
}

} // namespace modelStoreTests
} // namespace
} // namespace zorva::local
