/*
 * Exercises the worker's static helpers directly, without running a download. Most tests walk a
 * table of inputs, or a list of failures, that pairs ordinary cases with the edges where a helper
 * must refuse or fall back. The helpers cover both ends of a transfer: forming a request address
 * and reading the range of a reply, then checking a finished file and turning a failure into an
 * error that can be shown. Real files, links and the /dev/full device are used where the operating
 * system's behaviour matters.
 */
#include "TempFolder.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaLocal/DownloadCoordinator/Worker.hpp"
#include "ZorvaLocal/DownloadTransport/DownloadFiles.hpp"
#include "ZorvaLocal/ModelStore/FileDigest.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <system_error>

namespace zorva::local {
namespace {
namespace workerSupportTests {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(WorkerSupportTest, SourceAddressesEncodeEachPartOfThePath) {
    const core::URL base = core::URL::parse("https://hub.test/m/resolve/abc/").value();
    // Slashes separate parts and stay as they are, while empty parts vanish, so a//b/ becomes a/b.
    // Unescaped, # would start a fragment and ? a query, cutting the path short, and a bare %
    // would read as an escape. The é turns into its two UTF-8 bytes, C3 A9; the characters : @ +
    // may stand in a path unescaped.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"config.json", "config.json"},
        {"sub dir/model#1.safetensors", "sub%20dir/model%231.safetensors"},
        {"what?.json", "what%3F.json"},
        {"a//b/", "a/b"},
        {"100%.bin", "100%25.bin"},
        {"caf\u00e9:@+.txt", "caf%C3%A9:@+.txt"},
    };
    for (const auto &[path, tail] : cases) {
        const auto address = Worker::url(base, path);
        ASSERT_TRUE(address) << path;
        // The base ends in a slash, so the expected address is the base with the encoded path
        // appended.
        EXPECT_EQ(address->string(), base.string() + tail) << path;
    }
}

// GoogleTest builds a new fixture object for each test, so every test gets its own temporary
// folder and files cannot leak between them.
class WorkerVerifyTest : public ::testing::Test {
protected:
    fs::path write(const std::string &name, const std::string &contents) {
        testing::writeFile(m_folder.path() / name, contents);
        return m_folder.path() / name;
    }
    static std::string sha256Of(const fs::path &file) {
        return FileDigest::sha256(file, [] { return true; });
    }
    TempFolder m_folder;
};

TEST_F(WorkerVerifyTest, MatchesBySHA256OrElseByGitBlob) {
    const fs::path file = write("w.bin", "weights");
    const std::string sha = sha256Of(file);
    const std::string blob = FileDigest::gitBlobSHA1(file);
    // Digests in a plan may be written in capitals; the comparison has to ignore case.
    std::string upper = sha;
    for (char &c : upper) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    struct Case {
        DownloadPlan::File entry;
        std::optional<std::string> expected;
    };
    // A given SHA-256 decides alone: in the third case it is wrong, and the matching blob digest
    // does not rescue the file. A match by blob still returns the computed SHA-256, which callers
    // can record. An entry with no digest at all never verifies.
    const std::vector<Case> cases{
        {{"w.bin", 7, sha, std::nullopt}, sha},
        {{"w.bin", 7, upper, std::nullopt}, sha},
        {{"w.bin", 7, std::string(64, '0'), blob}, std::nullopt},
        {{"w.bin", 7, std::nullopt, blob}, sha},
        {{"w.bin", 7, std::nullopt, std::string(40, '0')}, std::nullopt},
        {{"w.bin", 7, std::nullopt, std::nullopt}, std::nullopt},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Worker::verify(file, c.entry, {}), c.expected)
            << c.entry.sha256.value_or("-") << " " << c.entry.gitBlobSHA1.value_or("-");
    }
}

TEST_F(WorkerVerifyTest, UnreadableFilesAreStorageErrorsAndAStopCancels) {
    // The digest matches none of the files below, but that must not matter: a mismatch would
    // return an empty result, whereas these cases have to throw.
    const DownloadPlan::File entry{"w.bin", 7, std::string(64, 'a'), std::nullopt};
    try {
        (void)Worker::verify(m_folder.path() / "missing", entry, {});
        ADD_FAILURE() << "a missing file verified";
    } catch (const DownloadError &error) {
        EXPECT_EQ(error.errorCase(), DownloadError::Case::storage);
        EXPECT_NE(error.text().find("missing"), std::string::npos) << error.text();
    }
    // One byte more than a chunk, so the file cannot be hashed in a single chunk.
    const fs::path file = write("w.bin", std::string(FileDigest::chunkBytes + 1, 'x'));
    // The link's target is a readable, regular file, so the refusal is due to the link itself.
    fs::create_symlink(file, m_folder.path() / "link");
    EXPECT_THROW((void)Worker::verify(m_folder.path() / "link", entry, {}), DownloadError);
    // The stop is requested before the call, so the outcome does not depend on timing.
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW((void)Worker::verify(file, entry, stop.get_token()), core::CancellationError);
}

// Packs the error as a pointer without a throw at the call site. The path given here reappears in
// the message that a later test expects.
std::exception_ptr systemFailure(int error) {
    return std::make_exception_ptr(fs::filesystem_error(
        "cannot write", "/models/x.partial", std::error_code(error, std::generic_category())));
}

TEST(WorkerStorageErrorTest, OutOfSpaceInAnyFormBecomesInsufficientDisk) {
    TempFolder folder;
    const ModelStore store(folder.path());
    // Read before the failures are converted, as the reference for the figure each error reports.
    const std::int64_t free = store.availableDiskBytes().value_or(0);
    // The lack of space sits one level down, inside a runtime_error that says nothing about the
    // disk, so it is found only by unwrapping nested exceptions.
    std::exception_ptr nested;
    try {
        try {
            std::rethrow_exception(systemFailure(ENOSPC));
        } catch (...) {
            std::throw_with_nested(std::runtime_error("the chunk could not be written"));
        }
    } catch (...) {
        nested = std::current_exception();
    }
    // A failure raised by the system itself through the project's file wrapper, to cover the
    // exception type that real writes produce.
    std::exception_ptr deviceFull;
    try {
        const auto file = downloadfiles::open("/dev/full", O_WRONLY);
        file.writeAll(std::string(4096, 'x'), "/dev/full");
    } catch (...) {
        deviceFull = std::current_exception();
    }
    ASSERT_TRUE(deviceFull) << "/dev/full accepted a write";
    // An exceeded quota (EDQUOT) counts as lack of space too, and the last entry uses the system
    // category where the others built here use the generic one.
    for (const auto &failure :
         {systemFailure(ENOSPC), systemFailure(EDQUOT), nested, deviceFull,
          std::make_exception_ptr(std::system_error(ENOSPC, std::system_category(), "write"))}) {
        const DownloadError error = Worker::storageError(failure, 1234, store);
        ASSERT_EQ(error.errorCase(), DownloadError::Case::insufficientDisk) << error.message();
        EXPECT_EQ(error.neededBytes(), 1234);
        // Free space moves with the rest of the machine; it is this volume's figure.
        EXPECT_NEAR(static_cast<double>(error.availableBytes()), static_cast<double>(free), 1e9);
    }
}

TEST(WorkerStorageErrorTest, OtherFailuresKeepTheirDescription) {
    // The root does not exist, so these conversions must work without a usable models folder.
    const ModelStore store("/nonexistent-zorva-root");
    const DownloadError same = DownloadError::oversize("a");
    // An error that already has the worker's own type passes through unchanged instead of being
    // wrapped again.
    EXPECT_EQ(Worker::storageError(std::make_exception_ptr(same), 5, store), same);
    // The message is built from the error code's text and the path; the exception's own words,
    // "cannot write", are dropped.
    EXPECT_EQ(Worker::storageError(systemFailure(EACCES), 5, store),
              DownloadError::storage("Permission denied (\u201c/models/x.partial\u201d)"));
    EXPECT_EQ(Worker::storageError(std::make_exception_ptr(std::runtime_error("odd")), 5, store),
              DownloadError::storage("odd"));
}

TEST(WorkerContentRangeTest, ReadsTheStartTheEndAndTheTotal) {
    using Range = Worker::ContentRange;
    // Both positions are inclusive and count from 0, so with a total of 10 the last valid end is
    // 9; that is why 7-9/9 and 7-10/10 are refused. An unusable total (*, blank, missing or not a
    // number) merely leaves the total unknown, while a faulty start or end rejects the whole
    // value. The last entry exceeds 9,223,372,036,854,775,807, the largest signed 64-bit number.
    const std::vector<std::pair<std::optional<std::string>, std::optional<Range>>> cases{
        {"bytes 7-9/10", Range{7, 9, 10}},
        {"bytes 7-9/*", Range{7, 9, std::nullopt}},
        {"bytes 7-9", Range{7, 9, std::nullopt}},
        {"bytes  7 - 9 / 10 ", Range{7, 9, 10}},
        {"BYTES 7-9/10", Range{7, 9, 10}},
        {"bytes 7-9/ ", Range{7, 9, std::nullopt}},
        {"bytes 7-9/ten", Range{7, 9, std::nullopt}},
        {"bytes 7-7/8", Range{7, 7, 8}},
        {"bits 7-9/10", std::nullopt},
        {"bytes=7-9/10", std::nullopt},
        {"bytes */10", std::nullopt},
        {"bytes ", std::nullopt},
        {"", std::nullopt},
        {std::nullopt, std::nullopt},
        // No end, an end before the start, or past the total.
        {"bytes 1", std::nullopt},
        {"bytes 100-/1000", std::nullopt},
        {"bytes 100-50/1000", std::nullopt},
        {"bytes 7-9/9", std::nullopt},
        {"bytes 7-10/10", std::nullopt},
        // Signs, doubled dashes and numbers past the 64-bit limit are no positions.
        {"bytes -5-9/10", std::nullopt},
        {"bytes 5--9/10", std::nullopt},
        {"bytes +5-9/10", std::nullopt},
        {"bytes 5-9-10/20", std::nullopt},
        {"bytes 0-99999999999999999999/*", std::nullopt},
    };
    for (const auto &[text, expected] : cases) {
        EXPECT_EQ(Worker::contentRange(text), expected) << text.value_or("(none)");
    }
}

} // namespace workerSupportTests
} // namespace
} // namespace zorva::local
