/*
 * These tests pin down the behaviour of the download error type: its texts, its equality and hash,
 * and its JSON form. One table of errors with their texts feeds both the message test and the
 * hash-set test, so a new row reaches both. The JSON tests check encoding and decoding against
 * literal objects, then feed the decoder malformed ones and look at which kind of refusal comes
 * back.
 */
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"

#include <gtest/gtest.h>

#include <unordered_set>
#include <vector>

namespace zorva::local {
namespace {
namespace downloadErrorTests {

struct MessageCase {
    DownloadError error;
    std::string message;
};

// The rows must stay pairwise different as errors, because the equality test expects a set filled
// from this table to be as large as the table. Rows may share a case as long as a payload differs,
// as the three disk rows do.
std::vector<MessageCase> messageCases() {
    // Sizes are divided by powers of 1024: 1'610'612'736 is 1.5 times 2^30 and reads "1.5 GB",
    // while 524'288'000 is 500 times 2^20 and reads "500 MB". The unit is picked before rounding,
    // so 1'073'741'823, one byte short of 2^30, reads "1024 MB" and the next byte gives "1.0 GB".
    // Gigabytes keep one decimal, megabytes none, and zero reads "0 KB".
    return {
        {DownloadError::alreadyInProgress("tiny"), "\u201ctiny\u201d is already being downloaded."},
        {DownloadError::invalidPlan("it lists no files."),
         "This download cannot start: it lists no files."},
        {DownloadError::unsafePath("../x"), "The model manifest lists a file path that is not "
                                            "allowed (\u201c../x\u201d). Nothing was written."},
        {DownloadError::insufficientDisk(1'610'612'736, 524'288'000),
         "Not enough free storage: 1.5 GB needed including a safety margin, 500 MB available."},
        {DownloadError::insufficientDisk(1'073'741'823, 1'073'741'824),
         "Not enough free storage: 1024 MB needed including a safety margin, 1.0 GB available."},
        {DownloadError::insufficientDisk(25'769'803'776, 0),
         "Not enough free storage: 24.0 GB needed including a safety margin, 0 KB available."},
        {DownloadError::hashMismatch("a b.json"),
         "\u201ca b.json\u201d did not match its expected checksum. The file was deleted; the "
         "model was not installed."},
        {DownloadError::oversize("w.safetensors"), "The server sent more data for "
                                                   "\u201cw.safetensors\u201d than the manifest "
                                                   "declares. The file was deleted."},
        {DownloadError::sourceFailed("w.bin", "the server answered HTTP 503"),
         "\u201cw.bin\u201d could not be downloaded: the server answered HTTP 503"},
        {DownloadError::sourceFailed("w.bin", ""), "\u201cw.bin\u201d could not be downloaded: "},
        {DownloadError::unknownDownload(""), "There is no download for \u201c\u201d."},
        {DownloadError::storage("  Permission denied \"x\""),
         "The model could not be written to storage:   Permission denied \"x\""},
    };
}

TEST(DownloadErrorTest, MessagesAndTheOnDeviceError) {
    for (const auto &c : messageCases()) {
        // The three accessors must agree on one text, so callers that see only a std::exception
        // get the same words as those that know the type.
        EXPECT_EQ(c.error.message(), c.message);
        EXPECT_EQ(c.error.errorDescription(), c.message);
        EXPECT_STREQ(c.error.what(), c.message.c_str());
        // The conversion keeps only the text: whatever the download case was, the result is the
        // local case with the same message.
        const core::ZorvaError converted = c.error.zorvaError();
        EXPECT_EQ(converted.errorCase(), core::ZorvaError::Case::local);
        EXPECT_EQ(converted.message(), c.message);
    }
}

TEST(DownloadErrorTest, EqualityComparesCaseAndEveryPayload) {
    EXPECT_EQ(DownloadError::oversize("a"), DownloadError::oversize("a"));
    EXPECT_NE(DownloadError::oversize("a"), DownloadError::oversize("b"));
    // The payload is the same here, so only the case can tell the two apart.
    EXPECT_NE(DownloadError::oversize("a"), DownloadError::hashMismatch("a"));
    // Each of the two disk comparisons changes a single number, first the available bytes and then
    // the needed ones, so neither field can drop out of the comparison unnoticed.
    EXPECT_NE(DownloadError::insufficientDisk(1, 2), DownloadError::insufficientDisk(1, 3));
    EXPECT_NE(DownloadError::insufficientDisk(1, 2), DownloadError::insufficientDisk(0, 2));
    EXPECT_NE(DownloadError::sourceFailed("a", "x"), DownloadError::sourceFailed("a", "y"));
    // Each error goes in twice and the second insert must find the first, which needs equal errors
    // to have equal hashes. Twelve different rows therefore leave twelve elements after
    // twenty-four inserts.
    std::unordered_set<DownloadError> set;
    for (const auto &c : messageCases()) {
        set.insert(c.error);
        set.insert(c.error);
    }
    EXPECT_EQ(set.size(), messageCases().size());
}

TEST(DownloadErrorTest, JSONFormRoundTripsEveryCase) {
    struct Form {
        DownloadError error;
        std::string json;
    };
    // The single key names the case. Payloads with a name keep it as their key, and a lone unnamed
    // payload is stored under "_0".
    const std::vector<Form> forms{
        {DownloadError::alreadyInProgress("a"), R"({"alreadyInProgress":{"_0":"a"}})"},
        {DownloadError::invalidPlan("r"), R"({"invalidPlan":{"_0":"r"}})"},
        {DownloadError::unsafePath("p"), R"({"unsafePath":{"_0":"p"}})"},
        {DownloadError::insufficientDisk(5, 7),
         R"({"insufficientDisk":{"availableBytes":7,"neededBytes":5}})"},
        {DownloadError::hashMismatch("f"), R"({"hashMismatch":{"file":"f"}})"},
        {DownloadError::oversize("f"), R"({"oversize":{"file":"f"}})"},
        {DownloadError::sourceFailed("f", "d"), R"({"sourceFailed":{"detail":"d","file":"f"}})"},
        {DownloadError::unknownDownload("u"), R"({"unknownDownload":{"_0":"u"}})"},
        {DownloadError::storage("s"), R"({"storage":{"_0":"s"}})"},
    };
    for (const auto &form : forms) {
        const core::JSONValue json = form.error.toJSON();
        // Parsed values are compared, not text, so spacing in the literal has no influence.
        EXPECT_EQ(json, core::JSONValue::parse(form.json).value()) << form.json;
        EXPECT_EQ(DownloadError::fromJSON(json), form.error) << form.json;
    }
    // An unknown key inside the payload is ignored, unlike a second key beside the case name,
    // which the next test expects to be refused.
    const auto extra =
        core::JSONValue::parse(R"({"sourceFailed":{"file":"f","detail":"d","more":1}})").value();
    EXPECT_EQ(DownloadError::fromJSON(extra), DownloadError::sourceFailed("f", "d"));
}

TEST(DownloadErrorTest, DecodingRefusesMalformedObjects) {
    struct Bad {
        std::string json;
        // True where the refusal must be the one about the number of case keys, false where the
        // case was recognised but its payload was not usable.
        bool keyCount;
    };
    // The first three objects hold no case key, two of them, or one that names no case; all three
    // count as a wrong number of keys. The others name one known case, but a payload field is
    // missing, has the wrong type, or the payload is no object.
    const std::vector<Bad> bad{
        {"{}", true},
        {R"({"oversize":{"file":"a"},"storage":{"_0":"b"}})", true},
        {R"({"somethingElse":{"_0":"a"}})", true},
        {R"({"sourceFailed":{"file":"f"}})", false},
        {R"({"insufficientDisk":{"neededBytes":1}})", false},
        {R"({"storage":{"_0":3}})", false},
        {R"({"storage":"text"})", false},
    };
    for (const auto &b : bad) {
        try {
            (void)DownloadError::fromJSON(core::JSONValue::parse(b.json).value());
            // Reached only when decoding returned instead of throwing.
            ADD_FAILURE() << b.json << " decoded";
        } catch (const core::DecodingError &error) {
            // Comparing the two truth values checks both directions: a payload fault must not be
            // reported as a key-count fault either.
            EXPECT_EQ(error.debugDescription() == core::invalidCaseKeyCount, b.keyCount) << b.json;
            if (b.keyCount) {
                EXPECT_EQ(error.kind(), core::DecodingError::Kind::typeMismatch);
            }
        }
    }
}

} // namespace downloadErrorTests
} // namespace
} // namespace zorva::local
