/*
 * Checks how a finished download is kept as a piece file plus a JSON record, and how download
 * requests and errors compare. The fixture gives each test a temporary folder; a test writes a
 * numbered source file, lands it under staging/.zorva/landed and looks at the paths LandedPiece
 * derives from that folder and the model path. No test creates the landed folder first, so landing
 * has to make it.
 */
#include "TempFolder.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"
#include "ZorvaLocal/DownloadTransport/FileDownloadTransport.hpp"
#include "ZorvaLocal/DownloadTransport/LandedPiece.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

namespace zorva::local {
namespace {
namespace landedPieceTests {

namespace fs = std::filesystem;
using testing::TempFolder;

class LandedPieceTest : public ::testing::Test {
protected:
    fs::path landed() const { return m_folder.path() / "staging" / ".zorva" / "landed"; }
    // The counter rises before it is used, so the first file is download-1 and two calls in one
    // test never share a source path.
    fs::path temporary(const std::string &contents) {
        const fs::path file = m_folder.path() / ("download-" + std::to_string(++m_count));
        testing::writeFile(file, contents);
        return file;
    }
    // When readSmall gives no value, "(none)" stands in, so the comparison fails with a readable
    // text instead of an exception.
    static std::string read(const fs::path &file) {
        return downloadfiles::readSmall(file, 1 << 20).value_or("(none)");
    }
    TempFolder m_folder;
    int m_count = 0;
};

TEST_F(LandedPieceTest, KeyIsTheStartOfThePathsSHA256) {
    for (const std::string path : {"model.safetensors", "sub dir/\u00e9.json", ""}) {
        // The path's own text goes into a file, so the expected key is computed by FileDigest and
        // not by the function under test. The empty path has a key as well.
        const fs::path text = temporary(path);
        const std::string key = LandedPiece::key(path);
        EXPECT_EQ(key, FileDigest::sha256(text, [] { return true; }).substr(0, 24)) << path;
    }
    EXPECT_NE(LandedPiece::key("a"), LandedPiece::key("b"));
}

TEST_F(LandedPieceTest, LandingTwiceReplacesPieceAndRecord) {
    LandedPiece::land(temporary("first"), {"w.bin", 0, 200}, landed());
    LandedPiece::land(temporary("second"), {"w.bin", 100, 206}, landed());
    EXPECT_EQ(read(LandedPiece::pieceFile(landed(), "w.bin")), "second");
    const auto record = core::JSONValue::parse(read(LandedPiece::recordFile(landed(), "w.bin")));
    ASSERT_TRUE(record);
    EXPECT_EQ(core::decode<LandedPiece>(*record), (LandedPiece{"w.bin", 100, 206}));
    // Counting entries catches leftovers the two reads would miss: one piece and one record,
    // nothing from the first landing.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(landed())) {
        ++entries;
    }
    EXPECT_EQ(entries, 2u);
}

TEST_F(LandedPieceTest, DiscardLeavesTheResumeFile) {
    LandedPiece::land(temporary("bytes"), {"w.bin", 0, 200}, landed());
    testing::writeFile(LandedPiece::resumeFile(landed(), "w.bin"), "resume");
    LandedPiece::discard(landed(), "w.bin");
    // Discarding a path that never landed must do nothing; an exception here would fail the test.
    LandedPiece::discard(landed(), "never-landed.bin");
    EXPECT_FALSE(fs::exists(LandedPiece::pieceFile(landed(), "w.bin")));
    EXPECT_FALSE(fs::exists(LandedPiece::recordFile(landed(), "w.bin")));
    EXPECT_EQ(read(LandedPiece::resumeFile(landed(), "w.bin")), "resume");
}

TEST_F(LandedPieceTest, RecordsNeedEveryKey) {
    // In turn the status, the offset and the path are missing, then the offset is a string instead
    // of a number.
    for (const std::string json : {R"({"path":"a","offset":0})", R"({"path":"a","status":200})",
                                   R"({"offset":0,"status":200})", R"({"path":"a","offset":"0",
                                   "status":200})"}) {
        EXPECT_THROW((void)core::decode<LandedPiece>(core::JSONValue::parse(json).value()),
                     core::DecodingError)
            << json;
    }
    const auto extra = core::JSONValue::parse(R"({"path":"a","offset":3,"status":206,"x":1})");
    EXPECT_EQ(core::decode<LandedPiece>(extra.value()), (LandedPiece{"a", 3, 206}));
}

TEST_F(LandedPieceTest, ALinkedMetadataFolderIsRefused) {
    const fs::path outside = m_folder.path() / "outside";
    fs::create_directories(outside);
    fs::create_directories(m_folder.path() / "staging");
    // The link sits above the landed folder, so following it would create folders in outside. The
    // source file must survive the refusal.
    fs::create_directory_symlink(outside, m_folder.path() / "staging" / ".zorva");
    const fs::path file = temporary("bytes");
    EXPECT_THROW(LandedPiece::land(file, {"w.bin", 0, 200}, landed()), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_TRUE(fs::exists(file));
}

TEST(FileDownloadRequestTest, EqualAndHashedOverEveryField) {
    const FileDownloadRequest request{
        core::URL::parse("https://hub.test/a").value(), "m", "a", 0, 10, "/landed"};
    std::unordered_set<FileDownloadRequest> set{request};
    FileDownloadRequest other = request;
    other.offset = 5;
    EXPECT_NE(other, request);
    set.insert(other);
    // Offsets 0 and 5 make two entries; inserting the first request again adds none.
    set.insert(request);
    EXPECT_EQ(set.size(), 2u);
    EXPECT_EQ(FileDownloadHTTPError(416), FileDownloadHTTPError(416));
    EXPECT_NE(FileDownloadUnavailable("a"), FileDownloadUnavailable("b"));
}

} // namespace landedPieceTests
} // namespace
} // namespace zorva::local
