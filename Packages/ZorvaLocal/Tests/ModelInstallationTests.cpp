/*
 * Runs a model store against real temporary folders: promoting a staged model into place,
 * recovering after an interruption, moving a partial download out of the model folder, and
 * removal. Helpers fill a folder with weights, a card and usually an install record; the tests
 * then add marker files or damage to imitate a state on disk and check what the store leaves
 * behind. The installation tests repeat for each exchange function, so a working swap and a
 * refused one must end in the same result. Both fixtures call prepare() before a test touches the
 * store.
 */
#include "CatalogCards.hpp"
#include "TempFolder.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/ModelStore/ModelStore.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>

namespace zorva::local {
namespace {
namespace modelInstallationTests {

namespace fs = std::filesystem;

using testing::writeFile;

// A file that cannot be opened reads as an empty string, so missing weights show up as a failed
// comparison rather than an exception.
std::string readFile(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Examines the entry itself without following links, so a dangling link still counts as present.
// Lookup errors other than "not found" count as present too, which keeps an unreadable path from
// passing as deleted.
bool present(const fs::path &path) {
    std::error_code error;
    return fs::symlink_status(path, error).type() != fs::file_type::not_found;
}

// Fails the way renameat2 does when the filesystem does not support the requested flag, so the
// store has to replace a model without an atomic exchange.
int exchangeUnsupported(const char *, const char *) {
    errno = EINVAL;
    return -1;
}

// Fails the way a kernel without the system call does; the expected results stay the same as for
// EINVAL.
int exchangeMissing(const char *, const char *) {
    errno = ENOSYS;
    return -1;
}

// A model folder layout: a card listing one weight file holding `contents`.
void fill(const fs::path &folder, const std::string &id, const std::string &contents,
          bool withRecord = true) {
    LocalModelCard card = testing::validCard(id);
    // The listed size follows the contents, so "first" gives 5 bytes, but the digest is fixed
    // whatever the contents are. Promotion in these tests must therefore succeed without a
    // matching hash.
    card.files = {LocalModelFile{"model.safetensors", static_cast<std::int64_t>(contents.size()),
                                 testing::sha('1'), std::nullopt}};
    card.totalBytes = static_cast<std::int64_t>(contents.size());
    writeFile(folder / "model.safetensors", contents);
    ModelStore::writeCard(card, folder / ".zorva");
    if (withRecord) {
        ModelStore::writeInstallRecord(
            {core::Date(std::chrono::seconds(1'700'000'000)), card.revision, std::nullopt},
            folder / ".zorva");
    }
}

class ModelInstallationTest : public ::testing::TestWithParam<ModelStore::Exchange> {
protected:
    void SetUp() override { store.prepare(); }

    [[nodiscard]] fs::path model(const std::string &id) const { return store.directory(id); }
    [[nodiscard]] fs::path staging(const std::string &id) const {
        return store.stagingDirectory(id);
    }
    [[nodiscard]] std::string weights(const std::string &id) const {
        return readFile(model(id) / "model.safetensors");
    }

    // Must stay above the store: members are initialised in declaration order and the store's path
    // is built from this folder, which is also destroyed after the store.
    testing::TempFolder temp;
    // Without an exchange given, the store's own renameat2.
    ModelStore store = GetParam() ? ModelStore(temp.path() / "Models", GetParam())
                                  : ModelStore(temp.path() / "Models");
};

TEST_P(ModelInstallationTest, PromotionMovesOrSwapsIntoPlace) {
    fill(staging("m"), "m", "first");
    store.promoteStaging("m");
    EXPECT_EQ(weights("m"), "first");
    EXPECT_TRUE(store.isInstalled("m"));
    EXPECT_FALSE(present(store.stagingRoot())) << "the last staging folder took the root with it";

    // A model folder now exists, so this promotion must replace it instead of just moving into a
    // free place.
    fill(staging("m"), "m", "second");
    writeFile(staging("m") / "extra.bin", "x");
    // A stray file beside the staged model must not keep the emptied staging root alive.
    writeFile(store.stagingRoot() / ".DS_Store", "");
    store.promoteStaging("m");
    EXPECT_EQ(weights("m"), "second");
    EXPECT_TRUE(present(model("m") / "extra.bin"));
    EXPECT_FALSE(present(model("m") / ".zorva" / "promoting"));
    EXPECT_FALSE(present(store.stagingRoot()));
    EXPECT_THROW(store.promoteStaging("../m"), core::ZorvaError);
}

TEST_P(ModelInstallationTest, LaunchRecoveryFinishesEveryInterruptedStep) {
    // Marked: the marker lies in the staging folder; the exchange never happened.
    fill(model("marked"), "marked", "old");
    fill(staging("marked"), "marked", "new");
    writeFile(staging("marked") / ".zorva" / "promoting", "");
    // Exchanged: the marker lies in the model folder; the staging folder holds the old copy.
    fill(model("swapped"), "swapped", "new");
    writeFile(model("swapped") / ".zorva" / "promoting", "");
    // Both copies are complete, so the marker's place is what identifies the staging copy as the
    // old one. Promoting it would bring "old" back.
    fill(staging("swapped"), "swapped", "old");
    // Ready, with no model folder.
    fill(staging("ready"), "ready", "new");
    // Still downloading, misnamed, a byte short, and foreign.
    fill(staging("downloading"), "downloading", "new");
    // Card, weights and record are all complete here; the download file alone must hold the folder
    // back.
    writeFile(staging("downloading") / ".zorva" / "download.json", "{}");
    fill(staging("misnamed"), "other", "new");
    fill(staging("short"), "short", "new");
    // The card still lists 3 bytes for "new" while the file now has 2, so the size check must
    // reject it.
    writeFile(staging("short") / "model.safetensors", "ne");
    writeFile(store.stagingRoot() / ".cache" / "x", "y");

    std::vector<std::string> promoted = store.finishInterruptedInstalls();
    // Sorted first so that the comparison does not depend on the order in which folders are
    // visited.
    std::sort(promoted.begin(), promoted.end());
    // "swapped" is not reported because its new copy was already in place; recovery only has to
    // clear its marker and delete the old copy.
    EXPECT_EQ(promoted, (std::vector<std::string>{"marked", "ready"}));
    for (const char *id : {"marked", "swapped", "ready"}) {
        EXPECT_EQ(weights(id), "new") << id;
        EXPECT_TRUE(store.isInstalled(id)) << id;
        EXPECT_FALSE(present(model(id) / ".zorva" / "promoting")) << id;
        EXPECT_FALSE(present(staging(id))) << id;
    }
    for (const char *id : {"downloading", "misnamed", "short"}) {
        EXPECT_TRUE(present(staging(id))) << id;
        EXPECT_FALSE(present(model(id))) << id;
    }
    EXPECT_TRUE(present(store.stagingRoot() / ".cache" / "x"));
}

TEST_P(ModelInstallationTest, AnUndeletedPreviousInstallationIsNeverPromotedBack) {
    // What a swap leaves when the previous copy cannot be deleted: it was first renamed inside
    // the staging root to a name that is no model identifier.
    fill(model("m"), "m", "new");
    // The card inside still says "m" and the copy is complete, so recovery must go by the folder
    // name; going by the card would put "old" over "new".
    fill(store.stagingRoot() / ".discarded-m.Ab12Cd", "m", "old");
    EXPECT_TRUE(store.finishInterruptedInstalls().empty());
    EXPECT_EQ(weights("m"), "new");
    EXPECT_FALSE(present(store.stagingRoot())) << "the recovery pass deleted the leftover";

    // A swap leaves nothing under the model's own name in the staging root.
    fill(staging("m"), "m", "newer");
    store.promoteStaging("m");
    EXPECT_EQ(weights("m"), "newer");
    EXPECT_FALSE(present(staging("m")));
}

// The index follows the order of the values given at instantiation, so reordering or inserting one
// there mislabels the test names.
std::string exchangeName(const ::testing::TestParamInfo<ModelStore::Exchange> &param) {
    return param.index == 0 ? "renameat2" : param.index == 1 ? "einval" : "enosys";
}

INSTANTIATE_TEST_SUITE_P(Exchange, ModelInstallationTest,
                         ::testing::Values(nullptr, &exchangeUnsupported, &exchangeMissing),
                         exchangeName);

class ModelRemovalTest : public ::testing::Test {
protected:
    void SetUp() override { store.prepare(); }
    testing::TempFolder temp;
    ModelStore store{temp.path() / "Models"};
};

TEST_F(ModelRemovalTest, LegacyMoveAndRemoval) {
    const fs::path legacy = store.directory("legacy");
    fill(legacy, "legacy", "part", false);
    writeFile(legacy / ".zorva" / "download.json", "{}");
    EXPECT_TRUE(store.migrateLegacyDownload("legacy"));
    EXPECT_FALSE(present(legacy));
    EXPECT_TRUE(present(store.stagingDirectory("legacy") / ".zorva" / "download.json"));
    // Recreates the partial download while its staging copy still exists. The move must be
    // refused, not overwrite what is staged.
    fill(legacy, "legacy", "again", false);
    writeFile(legacy / ".zorva" / "download.json", "{}");
    EXPECT_FALSE(store.migrateLegacyDownload("legacy")) << "a staging folder is already there";
    EXPECT_FALSE(store.migrateLegacyDownload("../x"));
    // Unlike "legacy", this folder has an install record, so a leftover download file must not get
    // it moved out as unfinished.
    fill(store.directory("done"), "done", "w");
    writeFile(store.directory("done") / ".zorva" / "download.json", "{}");
    EXPECT_FALSE(store.migrateLegacyDownload("done"));

    EXPECT_EQ(store.removeStaging("nothing"), 0);
    // Both copies exist at this point, and one call must delete the model folder and the staging
    // folder, after which the empty staging root goes too.
    EXPECT_GT(store.remove("legacy"), 0);
    EXPECT_FALSE(present(legacy));
    EXPECT_FALSE(present(store.stagingRoot()));
    EXPECT_EQ(store.remove("absent"), 0);
    // An absent model yields 0, but a name that is no valid identifier throws, so removal cannot
    // reach the staging root or a nested path.
    EXPECT_THROW((void)store.remove(".staging"), core::ZorvaError);
    EXPECT_THROW((void)store.removeStaging("a/b"), core::ZorvaError);
}

} // namespace modelInstallationTests
} // namespace
} // namespace zorva::local
