/*
 * Tests a folder that keeps each attachment in a file named by the SHA-256 of its bytes. Rows in
 * the attachment table refer to those names; removeOrphans, called inside a write, finds files
 * that no row names, and they go only once that write commits. The Blobs fixture pairs an
 * in-memory database with a real temporary folder, so tests can plant files, links and rows by
 * hand and then inspect the disk. The remaining tests cover folder permissions, the sweep done
 * when a store opens, and the functions that hash data and tidy display names and MIME types.
 */
#include "TemporaryDirectory.hpp"
#include "ZorvaPersistence/Attachments/BlobDirectory.hpp"
#include "ZorvaPersistence/Attachments/Hashing.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>

namespace zorva::persistence {
namespace {
namespace blobDirectoryTests {

using testing::readFile;
using testing::TemporaryDirectory;
using testing::writeFile;

// A type of its own lets the rollback test tell its deliberate exception from an error raised by
// the store.
struct BlobFailure : std::exception {};

Blob bytes(const std::string &text) {
    return Blob(text.begin(), text.end());
}

TEST(Hashing, LowerCaseHexSHA256) {
    // Published digests for "abc" and for empty input, which is valid and has a digest like any
    // other.
    EXPECT_EQ(Hashing::sha256(std::string_view("abc")),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Hashing::sha256(Blob{}),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    const std::string valid(64, 'a');
    // A valid name is exactly 64 lower-case hexadecimal digits. Apart from the 63, 65 and empty
    // cases, the refused texts do have 64 characters, including the one ending in a NUL, so their
    // characters must be checked as well as their length.
    const std::pair<std::string, bool> cases[] = {
        {valid, true},
        {"0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef", true},
        {std::string(63, 'a'), false},
        {std::string(65, 'a'), false},
        {std::string(63, 'a') + "A", false},
        {std::string(63, 'a') + "g", false},
        {std::string(62, 'a') + "/x", false},
        {"../" + std::string(61, 'a'), false},
        {std::string(63, 'a') + '\0', false},
        {"", false},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(Hashing::isSHA256(text), expected) << text;
    }
}

class Blobs : public ::testing::Test {
protected:
    std::filesystem::path file(const std::string &name) const {
        return m_store.attachmentsDirectory() / name;
    }

    // Adds an attachment row for already stored bytes.
    static void attach(Database &db, const std::string &id, const std::string &sha) {
        // The row claims a size of 1 whatever the file holds, while the tests expect freed byte
        // counts that match the real contents. It belongs to message M, which SetUp creates.
        db.execute(
            "INSERT INTO attachment(id, messageID, kind, filename, mimeType, byteSize, sha256,"
            " createdAt) VALUES (?, 'M', 'text', 'f', 'text/plain', 1, ?, 0)",
            {id, sha});
    }

    void SetUp() override {
        m_store.write([](Database &db) {
            // The conversation goes in before the message that names it, and the message before
            // any attachment row.
            db.execute(
                "INSERT INTO conversation(id, title, createdAt, updatedAt, model, parameters,"
                " truncationStrategy) VALUES ('C', '', 0, 0, '{}', '{}', 'dropOldest')");
            db.execute("INSERT INTO message(id, conversationID, role, status, createdAt, updatedAt)"
                       " VALUES ('M', 'C', 'user', 'complete', 0, 0)");
        });
    }

    // Members are built in this order and destroyed in reverse, so the directory exists before the
    // store uses it and outlasts it.
    TemporaryDirectory m_dir;
    // The low limit of 16 bytes per file lets a test cross it with 17.
    ZorvaStore m_store{ZorvaStore::inMemory, ZorvaStore::Options(16, 500), m_dir / "Attachments"};
};

TEST_F(Blobs, StoresEachContentOnceUpToTheLimit) {
    const BlobDirectory &blobs = m_store.blobs();
    const std::string name = blobs.store(bytes("hello"));
    EXPECT_EQ(name, Hashing::sha256(std::string_view("hello")));
    EXPECT_EQ(readFile(file(name)), "hello");
    struct stat first {};
    ASSERT_EQ(::stat(file(name).c_str(), &first), 0);
    // Only the owner may read or write the file.
    EXPECT_EQ(first.st_mode & 0777, 0600u);
    EXPECT_EQ(blobs.store(bytes("hello")), name);
    struct stat second {};
    ASSERT_EQ(::stat(file(name).c_str(), &second), 0);
    // Replacing the file with a new one would normally change its inode number, so an equal number
    // shows the first file was kept.
    EXPECT_EQ(first.st_ino, second.st_ino); // not rewritten

    // The limit is inclusive: 16 bytes pass and 17 are refused, with an error that carries the
    // limit and the actual size.
    EXPECT_NO_THROW((void)blobs.store(Blob(16, 7)));
    try {
        (void)blobs.store(Blob(17, 7));
        ADD_FAILURE() << "stored more than the limit";
    } catch (const ZorvaStoreError &error) {
        EXPECT_EQ(error, ZorvaStoreError::attachmentTooLarge(16, 17));
    }
    // "hello" and the 16-byte content make two; the repeated and the refused store added nothing.
    EXPECT_EQ(blobs.files().size(), 2u);

    // The folder is made again when it went away, and no temporary file is left behind.
    std::filesystem::remove_all(blobs.url());
    (void)blobs.store(bytes("again"));
    // The iterator also returns names that start with a dot, so a leftover temporary file would
    // raise the count to 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(blobs.url()),
                            std::filesystem::directory_iterator()),
              1);
}

// lstat does not follow links, so a symlink to a folder fails the directory check. The mask drops
// the file type and keeps the permission bits.
mode_t folderMode(const std::filesystem::path &path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << path;
    return info.st_mode & 0777;
}

TEST(BlobFolder, IsPrivateWhereverItIsMade) {
    TemporaryDirectory dir;
    {
        // Given no attachment folder, the store makes "Attachments" beside the database file.
        const ZorvaStore store(dir / "zorva.sqlite", std::nullopt, ZorvaStore::Options(16, 500));
        EXPECT_EQ(folderMode(dir / "Attachments"), 0700u);
    }
    const BlobDirectory nested(dir / "a/b/Blobs", 16);
    nested.prepare();
    EXPECT_EQ(folderMode(dir / "a/b/Blobs"), 0700u);
    // With the folder deleted, store must create it again with the same private mode, not the
    // default one.
    std::filesystem::remove_all(nested.url());
    (void)nested.store(bytes("made again"));
    EXPECT_EQ(folderMode(dir / "a/b/Blobs"), 0700u);
    // A path that ends in a slash has an empty last component, so the folder name must still be
    // found and given the right mode.
    const BlobDirectory trailing(dir / "c/Blobs/", 16);
    trailing.prepare();
    EXPECT_EQ(folderMode(dir / "c/Blobs"), 0700u);

    writeFile(dir / "taken", "a file");
    // An ordinary file already holds this name, and prepare must report that instead of carrying
    // on.
    EXPECT_THROW(BlobDirectory(dir / "taken", 16).prepare(), std::filesystem::filesystem_error);
}

TEST_F(Blobs, ASymlinkAtTheDestinationIsReplacedNotFollowed) {
    const auto victim = m_dir / "victim.txt";
    writeFile(victim, "keep me");
    const std::string name = Hashing::sha256(std::string_view("payload"));
    m_store.blobs().prepare();
    // The link sits at the very name the payload hashes to, so a plain write there would go
    // through it and overwrite the victim.
    std::filesystem::create_symlink(victim, file(name));
    EXPECT_EQ(m_store.blobs().store(bytes("payload")), name);
    EXPECT_EQ(readFile(victim), "keep me");
    // symlink_status looks at the entry itself, so this holds only if the link has been replaced
    // by a real file.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(file(name))));
    EXPECT_EQ(readFile(file(name)), "payload");
}

TEST_F(Blobs, NoNameOrDigestReachesOutsideTheFolder) {
    // Besides path tricks, the list has an upper-case digest and one whose last digit is a slash,
    // which still has 64 characters. Each must raise the error before a path is returned.
    const char *hostile[] = {
        "../../etc/passwd",
        "/etc/passwd",
        "..",
        "",
        "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015a/",
        "../7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad",
    };
    for (const char *name : hostile) {
        try {
            (void)m_store.blobs().filePath(name);
            ADD_FAILURE() << name;
        } catch (const ZorvaStoreError &error) {
            EXPECT_EQ(error, ZorvaStoreError::invalidAttachmentReference()) << name;
        }
    }
    // A well-formed name gives a path even though no such file was stored; filePath does not
    // require it to exist.
    const std::string good(64, 'c');
    EXPECT_EQ(m_store.blobs().filePath(good), m_store.attachmentsDirectory() / good);
}

TEST_F(Blobs, ListingAndOrphanRemovalIgnoreForeignEntries) {
    const BlobDirectory &blobs = m_store.blobs();
    const std::string kept = blobs.store(bytes("kept"));
    const std::string orphan = blobs.store(bytes("orphan!"));
    const std::string upper = "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD";
    // These two names are valid digests, so only the kind of entry, a link and a folder, can keep
    // them out of the listing.
    const std::string link(64, 'e');
    const std::string folder(64, 'f');
    writeFile(file(upper), "u");
    writeFile(file("notes.txt"), "n");
    std::filesystem::create_directory(file(folder));
    std::filesystem::create_symlink(m_dir / "nowhere", file(link));
    m_store.write([&](Database &db) { attach(db, "A", kept); });

    const auto listed = blobs.files();
    // Sizes are the lengths of "kept" and "orphan!". The names are digests, so the expected list
    // is sorted by name to match the order of files().
    std::vector<BlobFile> expected{{kept, 4}, {orphan, 7}};
    std::sort(expected.begin(), expected.end(),
              [](const auto &a, const auto &b) { return a.name < b.name; });
    EXPECT_EQ(listed, expected);

    // Rolled back: nothing removed.
    EXPECT_THROW(m_store.write([&](Database &db) {
        // The 7 bytes are reported inside the transaction, but the exception rolls it back and the
        // file must survive.
        EXPECT_EQ(blobs.removeOrphans(db), 7);
        throw BlobFailure();
    }),
                 BlobFailure);
    EXPECT_TRUE(std::filesystem::exists(file(orphan)));

    // Committed: removed, counted, and gone before the next transaction starts.
    const auto freed = m_store.write([&](Database &db) {
        const auto bytesFreed = blobs.removeOrphans(db);
        EXPECT_TRUE(std::filesystem::exists(file(orphan))); // not before the commit
        return bytesFreed;
    });
    EXPECT_EQ(freed, 7);
    m_store.write([&](Database &) { EXPECT_FALSE(std::filesystem::exists(file(orphan))); });
    // The link points to nothing, so a check that followed it would call it missing;
    // symlink_status sees the link itself.
    for (const auto &name : {kept, upper, std::string("notes.txt"), folder, link}) {
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(file(name)))) << name;
    }
    // A second run frees 0 bytes, as the foreign entries that remain are not counted as orphans.
    EXPECT_EQ(m_store.write([&](Database &db) { return blobs.removeOrphans(db); }), 0);
}

// Orphans found early in a transaction may be named again later in it: their files stay.
TEST_F(Blobs, AnOrphanAttachedAgainInTheSameTransactionKeepsItsFile) {
    const BlobDirectory &blobs = m_store.blobs();
    const std::string shared = blobs.store(bytes("shared"));
    const std::string other = blobs.store(bytes("other"));
    m_store.write([&](Database &db) { attach(db, "A", shared); });
    m_store.write([&](Database &db) {
        db.execute("DELETE FROM attachment");
        // "shared" has 6 bytes and "other" 5, hence 11. This is the count at the time of the call;
        // only the 5 bytes of "other" really go in the end.
        EXPECT_EQ(blobs.removeOrphans(db), 11); // both files are orphans now
        EXPECT_EQ(blobs.store(bytes("shared")), shared);
        // The file is still on disk because removal waits for the commit. This row names it again,
        // so orphans must be checked anew before deletion or the row would lose its content.
        attach(db, "B", shared);
    });
    EXPECT_EQ(readFile(file(shared)), "shared");
    EXPECT_FALSE(std::filesystem::exists(file(other)));
}

// Temporary files of writes that a process ended half-way, left before this process started, go
// when the store opens; a younger one may belong to a writer still at work and stays.
TEST(BlobFolder, StaleTemporaryFilesGoWhenTheStoreOpens) {
    TemporaryDirectory dir;
    const auto folder = dir / "Attachments";
    std::filesystem::create_directory(folder);
    const std::string sha(64, 'a');
    // A temporary name is a dot, the digest, another dot and eight hexadecimal digits. The foreign
    // name ends the same way but has no digest.
    const std::string stale = "." + sha + ".0F1E2D3C";
    const std::string young = "." + sha + ".4B5A6978";
    const std::string foreign = ".notes.txt.0F1E2D3C";
    for (const auto &name : {stale, young, foreign, std::string("notes.txt")}) {
        writeFile(folder / name, "partial");
    }
    // Both the stale and the foreign file are made a day old, so the foreign one is kept for its
    // name alone and the young one for its age alone.
    const auto longAgo = std::filesystem::file_time_type::clock::now() - std::chrono::hours(24);
    for (const auto &name : {stale, foreign}) {
        std::filesystem::last_write_time(folder / name, longAgo);
    }
    // Constructing the store is enough to run the sweep; no further call is made before the
    // checks.
    const ZorvaStore store(dir / "zorva.sqlite", std::nullopt, ZorvaStore::Options(100, 10));
    EXPECT_FALSE(std::filesystem::exists(folder / stale));
    for (const auto &name : {young, foreign, std::string("notes.txt")}) {
        EXPECT_TRUE(std::filesystem::exists(folder / name)) << name;
    }
    // Three files remain in the folder, but none has a plain digest as its name, so none is
    // listed.
    EXPECT_TRUE(store.blobs().files().empty());
}

TEST(BlobDirectory, DisplayName) {
    // The last path component is kept, with "/" and "\" both as separators, then leading dots and
    // outer spaces go. If nothing is left the name becomes "attachment", and 300 letters are cut
    // to 200. One literal is split in pieces because a hex escape would otherwise swallow the
    // letter after it.
    const std::pair<std::string, std::string> cases[] = {
        {"C:\\Users\\x\\..\\report.pdf", "report.pdf"},
        {"../.hidden", "hidden"},
        {"   ", "attachment"},
        {"", "attachment"},
        {"..", "attachment"},
        {"dir/", "dir"},
        {"a\tb\x01"
         "c:d\xe2\x80\x8b"
         "e.txt",
         "abcde.txt"}, // control, ":" and a zero-width space go
        {"  spaced name.md \n", "spaced name.md"},
        {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},
        {std::string(300, 'n'), std::string(200, 'n')},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(BlobDirectory::displayName(input), expected) << input;
    }
    // Characters, not bytes: 300 accented letters keep 200 of them.
    std::string accented;
    for (int i = 0; i < 300; ++i) {
        // The letter and its combining accent take 1 + 2 = 3 bytes but count as one character, so
        // 200 characters are 600 bytes.
        accented += "e\xcc\x81";
    }
    EXPECT_EQ(BlobDirectory::displayName(accented), accented.substr(0, 600));
}

TEST(BlobDirectory, CleanMIME) {
    // A type is trimmed and lower-cased, and needs one slash with text on both sides. Parameters
    // such as a charset are not stripped: the whole value falls back to application/octet-stream,
    // as does one with a leading dot.
    const std::pair<const char *, const char *> cases[] = {
        {" Image/PNG ", "image/png"},
        {"text", "application/octet-stream"},
        {"text/plain; charset=utf-8", "application/octet-stream"},
        {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
         "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {"image/svg+xml", "image/svg+xml"},
        {"a/b/c", "application/octet-stream"},
        {"/plain", "application/octet-stream"},
        {"text/", "application/octet-stream"},
        {".x/y", "application/octet-stream"},
        {"", "application/octet-stream"},
    };
    for (const auto &[input, expected] : cases) {
        EXPECT_EQ(BlobDirectory::cleanMIME(input), expected) << input;
    }
}

} // namespace blobDirectoryTests
} // namespace
} // namespace zorva::persistence
