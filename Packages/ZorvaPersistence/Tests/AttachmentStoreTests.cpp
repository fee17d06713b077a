/*
 * Checks attachments as two linked parts: a database row per attachment, and a blob file named
 * after the SHA-256 of its content. Rows with the same bytes share a file, so deletion and cleanup
 * depend on which rows still name it, and a read has to cope with a file that is gone. Each test
 * makes its own TemporaryStore and adds messages first, because addAttachment refuses an unknown
 * message. It then compares the listed records with the files in the folder.
 */
#include "TemporaryStore.hpp"
#include "ZorvaCore/Support/UUID.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>

namespace zorva::persistence {
namespace {
namespace attachmentStoreTests {

using testing::at;
using testing::readFile;
using testing::TemporaryStore;
using testing::writeFile;

Blob bytes(std::string_view text) {
    return Blob(text.begin(), text.end());
}

// Puts in the parent rows that attachments need, with raw SQL and placeholder values. All pairs go
// through a single write call.
void addMessages(const ZorvaStore &store,
                 std::initializer_list<std::pair<const char *, const char *>> messages) {
    store.write([&](Database &db) {
        for (const auto &[conversation, message] : messages) {
            // OR IGNORE lets several pairs name the same conversation, as {"C1", "M1"} and {"C1",
            // "M2"} do. The message insert has no such clause, so message ids must be unique. The
            // conversation goes first because the message refers to it.
            db.execute("INSERT OR IGNORE INTO conversation(id, title, createdAt, updatedAt, model,"
                       " parameters, truncationStrategy) VALUES (?, '', 0, 0, '{}', '{}',"
                       " 'dropOldest')",
                       {conversation});
            db.execute("INSERT INTO message(id, conversationID, role, status, createdAt,"
                       " updatedAt) VALUES (?, ?, 'user', 'complete', 0, 0)",
                       {message, conversation});
        }
    });
}

// Kind, type and extracted text are fixed, so tests vary the content, which decides the hash and
// with it the blob's name.
AttachmentDraft draft(std::string_view content, std::string filename = "notes.txt") {
    return AttachmentDraft(AttachmentKind::text, std::move(filename), "text/plain", bytes(content),
                           std::nullopt);
}

// directory_iterator yields entries in no particular order, so a set makes them comparable.
// Subfolders and files that are not blobs are included too.
std::set<std::string> folderEntries(const std::filesystem::path &folder) {
    std::set<std::string> out;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        out.insert(entry.path().filename().string());
    }
    return out;
}

// Turns a thrown ZorvaStoreError into a value, so tests can compare its details with EXPECT_EQ.
// nullopt means that body returned normally; an exception of another type passes through and fails
// the test.
std::optional<ZorvaStoreError> storeError(const std::function<void()> &body) {
    try {
        body();
    } catch (const ZorvaStoreError &error) {
        return error;
    }
    return std::nullopt;
}

TEST(Attachments, AddingBuildsASafeRecordAndSharesIdenticalBytes) {
    TemporaryStore t;
    addMessages(t.store, {{"C1", "M1"}, {"C1", "M2"}});
    // The name is a Windows path with a ".." in it, and the type has outer spaces and capitals.
    // The last path part and the trimmed lowercase type are what must remain. The type does not
    // fit the kind, and that is accepted as given.
    const AttachmentDraft picked(AttachmentKind::pdf, "C:\\Users\\x\\..\\report.pdf", " Image/PNG ",
                                 bytes("%PDF-1.7"), "Quarterly report");
    const auto first = addAttachment(t.store, "M1", picked, at(10));
    const auto second = addAttachment(t.store, "M2", picked, at(11));

    EXPECT_EQ(first.messageID, "M1");
    EXPECT_EQ(first.kind, AttachmentKind::pdf);
    EXPECT_EQ(first.filename, "report.pdf");
    EXPECT_EQ(first.mimeType, "image/png");
    // "%PDF-1.7" has eight characters, one byte each.
    EXPECT_EQ(first.byteSize, 8);
    EXPECT_EQ(first.sha256, Hashing::sha256(picked.data));
    EXPECT_EQ(first.extractedText, "Quarterly report");
    EXPECT_EQ(first.createdAt, at(10));
    // Parsing the id and printing it again gives the same text, so ids are UUIDs in exactly the
    // spelling that uuidString produces.
    const auto uuid = core::UUID::parse(first.id);
    ASSERT_TRUE(uuid);
    EXPECT_EQ(uuid->uuidString(), first.id);
    EXPECT_NE(first.id, second.id);

    EXPECT_EQ(second.sha256, first.sha256);
    EXPECT_EQ(folderEntries(t.attachments()), std::set<std::string>{first.sha256});
    EXPECT_EQ(readFile(t.attachments() / first.sha256), "%PDF-1.7");
    EXPECT_EQ(attachmentsOfMessage(t.store, "M1"), std::vector<AttachmentRecord>{first});
    EXPECT_EQ(attachmentsOfMessage(t.store, "M2"), std::vector<AttachmentRecord>{second});
    EXPECT_TRUE(attachmentsOfMessage(t.store, "M3").empty());

    // A name that is nothing but unsafe characters still gets one.
    const auto unnamed = addAttachment(t.store, "M1", draft("x", "../..//"), at(12));
    EXPECT_EQ(unnamed.filename, "attachment");
    EXPECT_EQ(unnamed.mimeType, "text/plain");
}

TEST(Attachments, RefusedAdditionsWriteNothing) {
    // With a limit of 4 bytes, the five of "abcde" are refused and the four of "abcd" just fit, so
    // the limit itself is allowed.
    TemporaryStore t(4);
    addMessages(t.store, {{"C1", "M1"}});
    EXPECT_EQ(storeError([&] { (void)addAttachment(t.store, "M404", draft("abc"), at(1)); }),
              ZorvaStoreError::notFound("This message"));
    EXPECT_EQ(storeError([&] { (void)addAttachment(t.store, "M1", draft("abcde"), at(1)); }),
              ZorvaStoreError::attachmentTooLarge(4, 5));
    // A blob left behind by a refused addition would show up here as a file that no row names.
    EXPECT_TRUE(folderEntries(t.attachments()).empty());
    EXPECT_TRUE(attachmentsOfMessage(t.store, "M1").empty());

    const auto exact = addAttachment(t.store, "M1", draft("abcd"), at(2));
    EXPECT_EQ(exact.byteSize, 4);
    EXPECT_EQ(attachmentData(t.store, exact), bytes("abcd"));
}

TEST(Attachments, ListedPerMessageByTimeThenID) {
    TemporaryStore t;
    addMessages(t.store, {{"C1", "M1"}, {"C1", "M2"}, {"C1", "M3"}, {"C2", "M4"}});
    // late is added before early, so insertion order cannot pass for time order.
    const auto late = addAttachment(t.store, "M1", draft("late"), at(30));
    const auto early = addAttachment(t.store, "M1", draft("early"), at(10));
    const auto other = addAttachment(t.store, "M2", draft("other"), at(20));
    const auto elsewhere = addAttachment(t.store, "M4", draft("elsewhere"), at(5));
    // Same time: the identifier decides.
    auto tieA = addAttachment(t.store, "M2", draft("tie a"), at(40));
    auto tieB = addAttachment(t.store, "M2", draft("tie b"), at(40));
    // The ids are newly made in each run, so either may sort first. The swap puts the smaller one
    // in tieA to match the order the list must have.
    if (tieB.id < tieA.id) {
        std::swap(tieA, tieB);
    }

    EXPECT_EQ(attachmentsOfMessage(t.store, "M1"), (std::vector<AttachmentRecord>{early, late}));
    const auto grouped = attachmentsOfConversation(t.store, "C1");
    EXPECT_EQ(grouped, (std::map<std::string, std::vector<AttachmentRecord>>{
                           {"M1", {early, late}}, {"M2", {other, tieA, tieB}}}));
    // A message without attachments has no key at all, so a caller has to test for the key before
    // using it.
    EXPECT_FALSE(grouped.contains("M3"));
    EXPECT_EQ(attachmentsOfConversation(t.store, "C2"),
              (std::map<std::string, std::vector<AttachmentRecord>>{{"M4", {elsewhere}}}));
    EXPECT_TRUE(attachmentsOfConversation(t.store, "C404").empty());
}

TEST(Attachments, ListsLeaveOutRowsThatNoLongerDecode) {
    TemporaryStore t;
    addMessages(t.store, {{"C1", "M1"}, {"C1", "M2"}});
    const auto kept = addAttachment(t.store, "M1", draft("kept"), at(1));
    const auto damaged = addAttachment(t.store, "M1", draft("damaged"), at(2));
    const auto alone = addAttachment(t.store, "M2", draft("alone"), at(3));
    // SQLite stores 'video' without complaint, but it is no kind the decoder knows. M1 keeps one
    // readable row, M2 none.
    t.store.write([&](Database &db) {
        db.execute("UPDATE attachment SET kind = 'video' WHERE id IN (?, ?)",
                   {damaged.id, alone.id});
    });
    EXPECT_EQ(attachmentsOfMessage(t.store, "M1"), std::vector<AttachmentRecord>{kept});
    EXPECT_TRUE(attachmentsOfMessage(t.store, "M2").empty());
    // With its one row unreadable, M2 is missing from the map instead of appearing with an empty
    // list.
    EXPECT_EQ(attachmentsOfConversation(t.store, "C1"),
              (std::map<std::string, std::vector<AttachmentRecord>>{{"M1", {kept}}}));
}

TEST(Attachments, DeletingKeepsBlobsOtherRowsStillName) {
    TemporaryStore t;
    addMessages(t.store, {{"C1", "M1"}, {"C1", "M2"}});
    const auto first = addAttachment(t.store, "M1", draft("shared bytes"), at(1));
    const auto second = addAttachment(t.store, "M2", draft("shared bytes"), at(2));
    const auto path = t.attachments() / first.sha256;

    // The result holds the rows removed, then the bytes freed. The first delete frees 0 because
    // the second row still names the blob; the second frees the 12 bytes of "shared bytes".
    // Deleting an id that is already gone gives zeros and no error.
    EXPECT_EQ(deleteAttachment(t.store, first.id), (DeletionResult{1, 0}));
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(attachmentData(t.store, second), bytes("shared bytes"));

    EXPECT_EQ(deleteAttachment(t.store, second.id), (DeletionResult{1, 12}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(deleteAttachment(t.store, second.id), (DeletionResult{0, 0}));
    EXPECT_TRUE(attachmentsOfMessage(t.store, "M2").empty());
}

TEST(Attachments, CleanupRemovesOnlyUnnamedBlobs) {
    TemporaryStore t;
    addMessages(t.store, {{"C1", "M1"}, {"C1", "M2"}});
    const auto kept = addAttachment(t.store, "M1", draft("kept"), at(1));
    const auto cascaded = addAttachment(t.store, "M2", draft("cascaded"), at(2));
    const std::string orphan = Hashing::sha256(std::string_view("orphan!"));
    std::string upper = orphan;
    for (auto &c : upper) {
        // toupper is defined for values in the range of unsigned char and EOF, so a plain char,
        // which may be negative, is cast first.
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    writeFile(t.attachments() / orphan, "orphan!");
    writeFile(t.attachments() / upper, "not a blob name");
    writeFile(t.attachments() / "notes.txt", "not a blob");
    // A folder with a valid blob name: cleanup has to look at the kind of entry as well as the
    // name, and leave this one alone.
    std::filesystem::create_directory(t.attachments() / Hashing::sha256(std::string_view("dir")));

    // The message goes with its attachment rows; its blob becomes an orphan.
    t.store.write([](Database &db) { db.execute("DELETE FROM message WHERE id = 'M2'"); });
    // The result is in bytes: 7 for "orphan!" and 8 for "cascaded", whose row went away with M2.
    // The same hash in capitals does not count as a blob name and stays.
    EXPECT_EQ(cleanupOrphanAttachments(t.store), 7 + 8);
    EXPECT_EQ(folderEntries(t.attachments()),
              (std::set<std::string>{kept.sha256, upper, "notes.txt",
                                     Hashing::sha256(std::string_view("dir"))}));
    EXPECT_FALSE(std::filesystem::exists(t.attachments() / cascaded.sha256));
    EXPECT_EQ(cleanupOrphanAttachments(t.store), 0);
}

TEST(Attachments, ReadingBytesByRecordAndHash) {
    TemporaryStore t;
    addMessages(t.store, {{"C1", "M1"}});
    // The odd size, 17 bytes past 3 MiB, means that a read in chunks of any larger power of two
    // ends with a partial chunk.
    Blob large(3 * 1024 * 1024 + 17);
    for (std::size_t i = 0; i < large.size(); ++i) {
        // The cast keeps the low 8 bits, so the bytes run 0, 31, 62 and on, and at i = 9 the
        // product 279 is stored as 23. Bytes that were shifted or lost would break the comparison.
        large[i] = static_cast<std::uint8_t>(i * 31);
    }
    const auto record = addAttachment(
        t.store, "M1",
        AttachmentDraft(AttachmentKind::image, "p.png", "image/png", large, std::nullopt), at(1));
    EXPECT_EQ(attachmentData(t.store, record), large);
    EXPECT_EQ(attachmentData(t.store, record.sha256), large);
    // Empty content is valid and reads back as an empty Blob; it must not be reported as missing
    // data.
    const auto empty = addAttachment(t.store, "M1", draft(""), at(2));
    EXPECT_TRUE(attachmentData(t.store, empty).empty());

    // The row stays while its file goes. Both overloads have to report this as missing data and
    // name the hash.
    std::filesystem::remove(t.attachments() / record.sha256);
    EXPECT_EQ(storeError([&] { (void)attachmentData(t.store, record); }),
              ZorvaStoreError::missingAttachmentData(record.sha256));
    EXPECT_EQ(storeError([&] { (void)attachmentData(t.store, record.sha256); }),
              ZorvaStoreError::missingAttachmentData(record.sha256));
    // The path is returned although the file was removed above, so a caller cannot take it as
    // proof that the blob exists.
    EXPECT_EQ(attachmentFileURL(t.store, record.sha256), t.attachments() / record.sha256);
}

TEST(Attachments, NoTextNamesAFileOutsideTheFolder) {
    TemporaryStore t;
    // A real file outside the attachment folder, so a reference or link that was followed would
    // return bytes instead of failing for lack of a target.
    writeFile(t.directory / "secret", "outside");
    const std::string valid = Hashing::sha256(std::string_view("x"));
    std::string upper = valid;
    // A hash may begin with digits, which have no capital form. Writing A and B makes sure the
    // name contains capitals.
    upper[0] = 'A';
    upper[1] = 'B';
    // A valid reference is 64 lowercase hex digits. The cases cover empty text, path parts,
    // capitals, 63 and 65 characters, a slash and the letter g at the right length, and 64 dots.
    const std::string refused[] = {
        "",
        "../secret",
        "../../../../etc/passwd",
        upper,
        valid.substr(1),
        valid + "0",
        valid.substr(0, 62) + "/x",
        valid.substr(0, 63) + "g",
        std::string(64, '.'),
    };
    for (const auto &hash : refused) {
        SCOPED_TRACE(hash);
        const auto invalid = ZorvaStoreError::invalidAttachmentReference();
        EXPECT_EQ(storeError([&] { (void)attachmentData(t.store, hash); }), invalid);
        EXPECT_EQ(storeError([&] { (void)attachmentFileURL(t.store, hash); }), invalid);
        // The hash in a record is plain text as well, so the overload that takes a record has to
        // apply the same check.
        AttachmentRecord stored;
        stored.sha256 = hash;
        EXPECT_EQ(storeError([&] { (void)attachmentData(t.store, stored); }), invalid);
    }

    // A link or a folder at a blob's name is no blob: it is never followed.
    const std::string linked = Hashing::sha256(std::string_view("linked"));
    // The link's name is a valid hash, so the expected error is missing data rather than an
    // invalid reference. Following the link would return "outside".
    ASSERT_EQ(::symlink((t.directory / "secret").c_str(), (t.attachments() / linked).c_str()), 0);
    EXPECT_EQ(storeError([&] { (void)attachmentData(t.store, linked); }),
              ZorvaStoreError::missingAttachmentData(linked));
    const std::string folder = Hashing::sha256(std::string_view("folder"));
    std::filesystem::create_directory(t.attachments() / folder);
    EXPECT_EQ(storeError([&] { (void)attachmentData(t.store, folder); }),
              ZorvaStoreError::missingAttachmentData(folder));
    // The folder now holds a link and a subfolder but no regular file, so neither may count
    // towards storage.
    EXPECT_EQ(attachmentStorageBytes(t.store), 0);
}

TEST(Attachments, StorageFigures) {
    TemporaryStore t;
    // Even a new store takes up space for its database, while both attachment figures start at 0.
    const auto fresh = storageUsage(t.store);
    EXPECT_EQ(fresh.attachmentBytes, 0);
    EXPECT_EQ(fresh.attachmentFileCount, 0);
    EXPECT_GT(fresh.databaseBytes, 0);
    EXPECT_EQ(fresh.databaseBytes,
              t.store.read([](Database &db) { return ZorvaStore::usedBytes(db); }));

    addMessages(t.store, {{"C1", "M1"}});
    (void)addAttachment(t.store, "M1", draft("12345"), at(1));
    (void)addAttachment(t.store, "M1", draft("123"), at(2));
    (void)addAttachment(t.store, "M1", draft("123"), at(3));
    writeFile(t.attachments() / "notes.txt", "ignored");
    // Three attachments make two blobs: 5 bytes for "12345" and 3 for "123", which two rows share,
    // so 8 in all. notes.txt has no blob name and counts in neither figure.
    const auto usage = storageUsage(t.store);
    EXPECT_EQ(usage.attachmentBytes, 8);
    EXPECT_EQ(usage.attachmentFileCount, 2);
    EXPECT_EQ(attachmentStorageBytes(t.store), 8);
    EXPECT_EQ(usage.totalBytes(), usage.databaseBytes + 8);

    // A folder that cannot be listed counts no files.
    std::filesystem::remove_all(t.attachments());
    // The three rows still exist, so a figure of 0 shows that the sizes come from the files and
    // not from the byteSize of the records.
    EXPECT_EQ(attachmentStorageBytes(t.store), 0);
    EXPECT_EQ(storageUsage(t.store).attachmentFileCount, 0);
}

} // namespace attachmentStoreTests
} // namespace
} // namespace zorva::persistence
