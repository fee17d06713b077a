/*
 * Checks the conversions between C++ values and what the store keeps or shows: error messages,
 * JSON text and packed floats. These tests need no database, since they call the conversions
 * directly and compare exact strings or bytes. Such exactness matters for the stored forms,
 * because data written earlier has to stay readable.
 */
#include "ZorvaPersistence/Support/DBJSON.hpp"
#include "ZorvaPersistence/Support/FloatBlob.hpp"
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <tuple>
#include <unordered_set>

namespace zorva::persistence {
namespace {
namespace storeCodecTests {

TEST(ZorvaStoreError, UserMessages) {
    struct Case {
        ZorvaStoreError error;
        std::string message;
    };
    // Sizes are shown in units of 1,048,576 bytes without decimals: 26,214,400 is exactly 25, and
    // 30,000,000 is about 28.6 and appears as 29. The two newerDatabase cases differ in their
    // identifiers but share one message, so the identifiers never reach the user.
    const Case cases[] = {
        {ZorvaStoreError::notFound("This message"), "This message no longer exists."},
        {ZorvaStoreError::attachmentTooLarge(26'214'400, 30'000'000),
         "This file is too large (29 MB; the limit is 25 MB)."},
        {ZorvaStoreError::invalidAttachmentReference(), "The attachment reference is not valid."},
        {ZorvaStoreError::missingAttachmentData("report.pdf"),
         "The file for \u201creport.pdf\u201d is missing from this device."},
        {ZorvaStoreError::invalidOperation("A memory cannot be empty."),
         "A memory cannot be empty."},
        {ZorvaStoreError::newerDatabase({}),
         "This data was saved by a newer version of TEVK Zorva. Update the app to open it. Your "
         "data was left as it is."},
        {ZorvaStoreError::newerDatabase({"v3_future", "v4_later"}),
         "This data was saved by a newer version of TEVK Zorva. Update the app to open it. Your "
         "data was left as it is."},
        {ZorvaStoreError::damagedDatabase("file is not a database"),
         "The database file is damaged and cannot be opened. Your attachments and downloaded "
         "models are untouched."},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(c.error.errorDescription(), c.message);
        // what() must carry the same text as errorDescription(), so code that catches only
        // std::exception still reports it.
        EXPECT_STREQ(c.error.what(), c.message.c_str());
    }
    // The payload keeps the exact numbers; rounding happens only in the message.
    const auto tooLarge = ZorvaStoreError::attachmentTooLarge(10, 11);
    EXPECT_EQ(tooLarge.errorCase(), ZorvaStoreError::Case::attachmentTooLarge);
    EXPECT_EQ(tooLarge.limit(), 10);
    EXPECT_EQ(tooLarge.actual(), 11);
    EXPECT_EQ(ZorvaStoreError::newerDatabase({"v3"}).identifiers(), std::vector<std::string>{"v3"});
}

// The list holds near misses: the same text under two cases, the same two numbers swapped, and the
// same identifiers in another order. All of them must count as different.
TEST(ZorvaStoreError, EqualityAndHashingCoverCaseAndPayload) {
    const std::vector<ZorvaStoreError> distinct{
        ZorvaStoreError::notFound("This item"),         ZorvaStoreError::notFound("This message"),
        ZorvaStoreError::invalidOperation("This item"), ZorvaStoreError::attachmentTooLarge(1, 2),
        ZorvaStoreError::attachmentTooLarge(2, 1),      ZorvaStoreError::newerDatabase({"a", "b"}),
        ZorvaStoreError::newerDatabase({"b", "a"}),     ZorvaStoreError::damagedDatabase(""),
    };
    // Compares all pairs in both directions, each value with itself included.
    for (std::size_t i = 0; i < distinct.size(); ++i) {
        for (std::size_t j = 0; j < distinct.size(); ++j) {
            EXPECT_EQ(distinct[i] == distinct[j], i == j) << i << " " << j;
        }
    }
    std::unordered_set<ZorvaStoreError> set(distinct.begin(), distinct.end());
    // Equals an element already present, so the size stays the same. That works only if equal
    // errors also hash alike.
    set.insert(ZorvaStoreError::newerDatabase({"a", "b"}));
    EXPECT_EQ(set.size(), distinct.size());
}

// Names b before a, so the sorted output cannot come from declaration order. The optional fields
// cover a date, a number and bytes.
struct Sample {
    std::string b;
    std::string a;
    std::optional<core::Date> when;
    std::optional<double> ratio;
    std::optional<Blob> bytes;

    static constexpr auto fields() {
        return std::tuple{core::field("b", &Sample::b), core::field("a", &Sample::a),
                          core::field("when", &Sample::when), core::field("ratio", &Sample::ratio),
                          core::field("bytes", &Sample::bytes)};
    }
    friend bool operator==(const Sample &, const Sample &) = default;
};

TEST(DBJSON, SortedCompactSlashesEscapedDatesSinceReferenceDate) {
    const Sample sample{"x/y", "1", core::dates::fromSecondsSinceReferenceDate(12.5), 0.25,
                        Blob{1, 2, 3}};
    const std::string text = DBJSON::encode(sample);
    // The bytes 1, 2, 3 are written in base64 as AQID, and the date as its 12.5 seconds since the
    // reference date.
    EXPECT_EQ(text, R"({"a":"1","b":"x\/y","bytes":"AQID","ratio":0.25,"when":12.5})");
    EXPECT_EQ(DBJSON::decode<Sample>(text), sample);
    // A value written without the slash escape reads the same.
    EXPECT_EQ(DBJSON::decode<Sample>(R"({"a":"1","b":"x/y"})"), (Sample{"x/y", "1", {}, {}, {}}));
}

TEST(DBJSON, RefusesWhatJSONCannotHold) {
    for (const double bad : {std::numeric_limits<double>::infinity(), std::nan("")}) {
        // Only ratio is bad, so the reported path can point nowhere else.
        const Sample sample{"b", "a", std::nullopt, bad, std::nullopt};
        try {
            (void)DBJSON::encode(sample);
            ADD_FAILURE() << "encoded a non-finite number";
        } catch (const JSONEncodingError &error) {
            EXPECT_EQ(error.codingPath(), "ratio");
        }
    }
    // A key that needs repair does not hide the number under it.
    const auto underBadKey = core::JSONValue::object(
        {{"k\xC3", core::JSONValue::array({1.0, std::numeric_limits<double>::infinity()})}});
    try {
        (void)DBJSON::encode(underBadKey);
        ADD_FAILURE() << "encoded a non-finite number under an ill-formed key";
    } catch (const JSONEncodingError &error) {
        // The path joins the key and the zero-based array index with a dot: index 1 is the
        // infinity after 1.0. The key appears with its original byte, not the repaired one.
        EXPECT_EQ(error.codingPath(), "k\xC3.1");
    }
    EXPECT_THROW((void)DBJSON::decode<Sample>("{not json"), core::DecodingError);
    // Well-formed JSON, but b is not optional, so its absence is an error; the optional fields may
    // be missing.
    EXPECT_THROW((void)DBJSON::decode<Sample>(R"({"a":"1"})"), core::DecodingError);
    // Text that is not UTF-8 is repaired, not dropped.
    const std::string repaired = DBJSON::encode(Sample{"\xff", "a", {}, {}, {}});
    // The lone byte ff becomes U+FFFD, which is ef bf bd in UTF-8. Empty optionals leave no key
    // behind.
    EXPECT_EQ(repaired, "{\"a\":\"a\",\"b\":\"\xef\xbf\xbd\"}");
}

// Packs floats without a header or count, so the length of the blob alone tells how many values it
// holds.
TEST(FloatBlob, FourBytesPerValueTrailingBytesIgnored) {
    const std::vector<float> values{1.0f, -2.5f, 3.25e-3f};
    const Blob blob = blobFromFloats(values);
    ASSERT_EQ(blob.size(), 12u);
    EXPECT_EQ(floatsFromBlob(blob), values);
    // Little-endian IEEE-754: 1.0f is 00 00 80 3f.
    EXPECT_EQ(Blob(blob.begin(), blob.begin() + 4), (Blob{0x00, 0x00, 0x80, 0x3f}));

    // Seven bytes hold one whole value and three left over. The partial second value is dropped,
    // not padded, and a blob shorter than four bytes gives no values.
    Blob seven(blob.begin(), blob.begin() + 7);
    EXPECT_EQ(floatsFromBlob(seven), std::vector<float>{1.0f});
    EXPECT_TRUE(floatsFromBlob(Blob{1, 2, 3}).empty());
    EXPECT_TRUE(floatsFromBlob(Blob{}).empty());
}

} // namespace storeCodecTests
} // namespace
} // namespace zorva::persistence
