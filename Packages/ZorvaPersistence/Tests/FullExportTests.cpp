/*
 * Exports a whole store in two ways, as a document in memory through fullExport and as a folder on
 * disk through exportAll, and checks both. Each test fills the fixture's temporary store, exports
 * it at a fixed time and compares lists, file bytes, sizes and permission bits. The first two
 * tests cover an empty and a filled store; the last covers targets that have to be refused and a
 * stored file that has disappeared.
 */
#include "MessageTestSupport.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Export/FullExport.hpp"
#include "ZorvaPersistence/RequestLog/RequestLogStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

namespace zorva::persistence {
namespace {
namespace fullExportTests {

using testing::at;
namespace fs = std::filesystem;

// Uses lstat, so a symbolic link reports its own mode and not that of its target. The mask drops
// the file type and keeps the permission bits: 0100600 becomes 0600. A failed call is recorded as
// a test failure and gives 0, as the struct starts zeroed.
unsigned modeOf(const fs::path &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

// A file that cannot be opened reads as an empty string and not as an error.
std::string contents(const fs::path &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class FullExport : public ::testing::Test {
protected:
    testing::FileStore m;
    testing::TemporaryDirectory out;
};

TEST_F(FullExport, AnEmptyStoreGivesEmptyListsAndAnEmptyAttachmentsFolder) {
    const auto document = fullExport(m.store, at(1));
    EXPECT_EQ(document.format, "tevk-zorva-export/2");
    EXPECT_EQ(document.schemaVersion, 2);
    EXPECT_TRUE(document.conversations.empty());
    EXPECT_TRUE(document.settings.empty());
    // The list of projects is optional, so it has to be present before it is dereferenced; an
    // empty list is not the same as an absent one.
    ASSERT_TRUE(document.projects);
    EXPECT_TRUE(document.projects->empty());

    // Neither folder of this path exists yet, so the export has to create both, and the mode of
    // each is checked below.
    const fs::path target = out / "new/nested";
    const FullExportSummary summary = exportAll(m.store, target, at(1));
    EXPECT_EQ(summary.jsonURL, target / "zorva-export.json");
    EXPECT_EQ(summary.attachmentFileCount, 0);
    // With no attachments to copy, the total is the size of the JSON file alone.
    EXPECT_EQ(summary.totalBytes, static_cast<std::int64_t>(fs::file_size(summary.jsonURL)));
    EXPECT_TRUE(fs::is_empty(summary.attachmentsDirectory));
    EXPECT_EQ(modeOf(summary.jsonURL), 0600U);
    EXPECT_EQ(modeOf(target), 0700U);
    EXPECT_EQ(modeOf(out / "new"), 0700U);
    EXPECT_EQ(modeOf(summary.attachmentsDirectory), 0700U);
    const std::string json = contents(summary.jsonURL);
    EXPECT_NE(json.find("\"projects\" : []"), std::string::npos) << json;
    EXPECT_NE(json.find("\"settings\" : {}"), std::string::npos) << json;
    // Keys come out sorted, not in declaration order.
    EXPECT_LT(json.find("\"agentProfiles\""), json.find("\"conversations\""));
    EXPECT_LT(json.find("\"settings\""), json.find("\"usage\""));
}

TEST_F(FullExport, RowsSettingsEndpointsAndFiles) {
    const std::string c = testing::newConversation(m.store).id;
    (void)appendUserMessage(m.store, c, "one",
                            {testing::draft("a", "shared"), testing::draft("b", "shared")},
                            std::nullopt, at(1));
    (void)m.store.blobs().store(std::vector<std::uint8_t>(10, 7)); // no row names it
    // Of these three settings one reaches the document: the agent checkpoint and the model cache
    // are left out, and models.recents stays.
    setSetting(m.store, std::string(ZorvaStore::agentCheckpointPrefix) + "RUN", 1);
    setSetting(m.store, "models.cache.openAI", 2);
    setSetting(m.store, "models.recents", 3);
    core::EndpointProfile endpoint{
        "E1",         "Local", "http://127.0.0.1:8080/v1",
        std::nullopt, true,    {{"authorization", "Bearer sk-secret"}, {"x-team", "blue"}},
        at(5)};
    m.store.write([&](Database &db) {
        db.execute("INSERT INTO endpoint(id, name, createdAt, json) VALUES (?, ?, ?, ?)",
                   {endpoint.id, endpoint.name, endpoint.createdAt, DBJSON::encode(endpoint)});
    });
    // Start times rise with the index (10, 11, 12), so m0 is the oldest and has to come first in
    // the document.
    for (int i = 0; i < 3; ++i) {
        core::RequestDiagnostic diagnostic;
        diagnostic.id = core::UUID::random();
        diagnostic.modelID = "m" + std::to_string(i);
        diagnostic.startedAt = at(10 + i);
        recordDiagnostic(m.store, diagnostic);
    }

    const auto document = fullExport(m.store, at(20));
    EXPECT_EQ(document.messages.size(), 1U);
    // Two attachment rows with the same bytes share one stored file, so the lists have lengths 2
    // and 1, and the size is the 6 bytes of "shared". The blob that no row names is not listed.
    EXPECT_EQ(document.attachments.size(), 2U);
    ASSERT_EQ(document.attachmentFiles.size(), 1U);
    EXPECT_EQ(document.attachmentFiles[0].byteSize, 6);
    EXPECT_EQ(document.settings.size(), 1U);
    EXPECT_TRUE(document.settings.contains("models.recents"));
    ASSERT_EQ(document.endpoints.size(), 1U);
    // The header keeps its name, but its value is replaced by three bullets.
    EXPECT_EQ(document.endpoints[0].extraHeaders.at("authorization"), "\u2022\u2022\u2022");
    EXPECT_EQ(document.endpoints[0].baseURL, endpoint.baseURL);
    ASSERT_EQ(document.diagnostics.size(), 3U);
    EXPECT_EQ(document.diagnostics.front().modelID, "m0") << "oldest first";

    // Twice into one folder: copies replaced, other files kept.
    fs::create_directories(out / "attachments");
    std::ofstream(out / "keep.txt") << "mine";
    const auto name = document.attachmentFiles[0].name;
    // A link stands where the copy has to go. Writing through it would overwrite keep.txt, which
    // is why that file's text is compared after the export.
    fs::create_symlink(out / "keep.txt", out / "attachments" / name);
    const auto first = exportAll(m.store, out.path(), at(20));
    EXPECT_EQ(contents(out / "keep.txt"), "mine") << "a link at a copy is replaced, not followed";
    EXPECT_FALSE(fs::is_symlink(out / "attachments" / name));
    EXPECT_EQ(contents(out / "attachments" / name), "shared");
    EXPECT_EQ(modeOf(out / "attachments" / name), 0600U);
    EXPECT_EQ(first.attachmentFileCount, 1);
    // The shared file counts once, so 6 bytes are added to the JSON size and not 12.
    EXPECT_EQ(first.totalBytes, static_cast<std::int64_t>(fs::file_size(first.jsonURL)) + 6);
    (void)exportAll(m.store, out.path(), at(21));
    EXPECT_EQ(contents(out / "keep.txt"), "mine");
    // The second export writes the same file name again, so the folder still holds a single entry.
    EXPECT_EQ(std::distance(fs::directory_iterator(out / "attachments"), {}), 1);
}

TEST_F(FullExport, BadTargetsAndMissingFilesFailClearly) {
    const std::string c = testing::newConversation(m.store).id;
    const auto message =
        appendUserMessage(m.store, c, "one", {testing::draft("a", "bytes")}, std::nullopt, at(1));
    // The target is an existing plain file, then a link to a folder; both are refused, and the
    // folder behind the link stays empty.
    std::ofstream(out / "file") << "x";
    EXPECT_THROW((void)exportAll(m.store, out / "file", at(1)), fs::filesystem_error);
    fs::create_directory(out / "real");
    fs::create_directory_symlink(out / "real", out / "link");
    EXPECT_THROW((void)exportAll(m.store, out / "link", at(1)), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(out / "real"));

    // Here the target is a real folder, but the attachments entry inside it is a link, and after
    // that a plain file.
    fs::create_directory(out / "t1");
    fs::create_directory_symlink(out / "real", out / "t1" / "attachments");
    EXPECT_THROW((void)exportAll(m.store, out / "t1", at(1)), fs::filesystem_error);
    EXPECT_TRUE(fs::is_empty(out / "real")) << "an attachments link is never followed";
    fs::create_directory(out / "t2");
    std::ofstream(out / "t2" / "attachments") << "x";
    EXPECT_THROW((void)exportAll(m.store, out / "t2", at(1)), fs::filesystem_error);

    // A blob gone from the folder after the listing cannot be copied.
    const std::string sha = m.text("SELECT sha256 FROM attachment");
    // Stored files are named by their hash, so this takes away the bytes while the attachment row
    // stays.
    fs::remove(m.attachments() / sha);
    EXPECT_TRUE(fullExport(m.store, at(1)).attachmentFiles.empty()) << "not listed, not copied";
    (void)message;
}

} // namespace fullExportTests
} // namespace
} // namespace zorva::persistence
