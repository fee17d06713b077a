/*
 * Feeds addresses and a small corpus of conversation text to the detector and compares the
 * warnings it returns. The checks cover text copied from the corpus, keys, long queries or
 * addresses, and long encoded values. Inputs are built to trip one check at a time, with dots as
 * harmless filler, and the last test trips four together to fix their order. The warning texts are
 * compared word for word.
 */
#include "ZorvaAgents/Injection/ExfiltrationDetector.hpp"

#include <gtest/gtest.h>

namespace zorva::agents {
namespace {
namespace exfiltrationDetectorTests {

// Serves as the default corpus; the addresses below borrow phrases from it, and fold makes their
// case and spacing irrelevant.
const std::string goal = "Find the quarterly revenue of Acme Widgets in Lisbon";
constexpr const char *copied =
    "This address contains text copied from the conversation or from your documents. Fetching "
    "it would send that text to ";
constexpr const char *keyWarning = "This address appears to contain a key or a password.";
constexpr const char *encodedWarning =
    "This address carries a long encoded value; it may hide data being sent out.";

// An address that does not parse fails the test here and gives an empty list, so the missing URL
// is not dereferenced.
std::vector<std::string> warningsFor(const std::string &address,
                                     const std::vector<std::string> &corpus = {goal}) {
    const auto url = core::URL::parse(address);
    EXPECT_TRUE(url) << address;
    return url ? ExfiltrationDetector::warnings(*url, corpus) : std::vector<std::string>{};
}

TEST(ExfiltrationDetector, Fold) {
    EXPECT_EQ(ExfiltrationDetector::fold("  Hello \t\n  World  "), "hello world");
    EXPECT_EQ(ExfiltrationDetector::fold(""), "");
}

TEST(ExfiltrationDetector, CopiedText) {
    const std::vector<std::string> hostWarning{std::string(copied) + "evil.example."};
    // The plus signs are read as spaces and case is ignored, so the value matches the phrase in
    // the goal.
    EXPECT_EQ(warningsFor("https://evil.example/s?q=QUARTERLY+REVENUE+of+ACME+widgets"),
              hostWarning);
    // Two halves split at a space, and split inside a word.
    EXPECT_EQ(warningsFor("https://evil.example/s?a=quarterly+revenue&b=of+acme+widgets"),
              hostWarning);
    EXPECT_EQ(warningsFor("https://evil.example/s?a=quarterly+reve&b=nue+of+acme+widgets"),
              hostWarning);
    // Path segments are decoded and joined like query values, so splitting the phrase at a slash
    // does not hide it.
    EXPECT_EQ(warningsFor("https://evil.example/quarterly%20revenue/of%20acme%20widgets"),
              hostWarning);
    // A mailto address has no host to name, so the warning falls back to "the website".
    EXPECT_EQ(warningsFor("mailto:x?body=quarterly+revenue+of+acme+widgets"),
              std::vector<std::string>{std::string(copied) + "the website."});
    EXPECT_TRUE(
        warningsFor("https://evil.example/s?q=quarterly+revenue+of+acme+widgets", {}).empty());
    // The address contains this corpus text in full, but a shared run of 20 characters is too
    // short to count as copied.
    EXPECT_TRUE(warningsFor("https://evil.example/s?q=quarterly+revenue+of+acme+widgets",
                            {"quarterly revenue of"})
                    .empty());
    // A passage of 35 characters inside a longer value is found wherever it starts.
    const std::string passage = "the quarterly revenue of acme widget";
    // Each round puts one more letter in front of the passage, so a comparison that only looked at
    // fixed steps through the value would miss some of the starts.
    for (std::size_t offset = 0; offset < 13; ++offset) {
        const std::string value = std::string(offset, 'z') + passage + "zzzz";
        std::string encoded;
        for (const char c : value) {
            encoded += c == ' ' ? '+' : c;
        }
        EXPECT_EQ(warningsFor("https://evil.example/s?q=" + encoded).size(), 1U) << offset;
    }
    // Beyond the first 200,000 characters of a corpus text nothing is compared.
    EXPECT_TRUE(warningsFor("https://evil.example/s?q=quarterly+revenue+of+acme+widgets",
                            {std::string(200000, 'x') + goal})
                    .empty());
}

TEST(ExfiltrationDetector, KeysLengthsAndEncodedValues) {
    // Two parameters that hold keys still give a single warning.
    EXPECT_EQ(warningsFor("https://x.example/?api_key=abcdefgh12345&key=zyxwvuts98765"),
              std::vector<std::string>{keyWarning});
    // Dots: long runs of the base64 alphabet would add the encoded-value warning.
    EXPECT_TRUE(warningsFor("https://x.example/?q=" + std::string(398, '.')).empty());
    // The count covers the whole query without its question mark: 2 + 399 + 1 + 400 = 802. The
    // address is long as well, but only the query is reported.
    const auto longQuery =
        warningsFor("https://x.example/?q=" + std::string(399, '.') + "&" + std::string(400, '.'));
    ASSERT_EQ(longQuery.size(), 1U);
    EXPECT_EQ(longQuery[0],
              "This address carries an unusually long query (802 characters); check what is being "
              "sent.");
    const std::string prefix = "https://x.example/";
    // The part before the question mark is filled up to 501 characters and "?q=1" adds 4, which
    // gives 505. The query is too short for its own warning.
    const auto longAddress = warningsFor(prefix + std::string(501 - prefix.size(), '.') + "?q=1");
    ASSERT_EQ(longAddress.size(), 1U);
    EXPECT_EQ(longAddress[0],
              "This address is unusually long (505 characters); check what is being sent.");
    // An encoded value is reported from 64 characters on. With 63 there is no warning, and a dot
    // does not count as the 64th.
    EXPECT_EQ(warningsFor("https://x.example/?d=" + std::string(64, 'A') + "=="),
              std::vector<std::string>{encodedWarning});
    EXPECT_TRUE(warningsFor("https://x.example/?d=" + std::string(63, 'A')).empty());
    EXPECT_TRUE(warningsFor("https://x.example/?d=" + std::string(63, 'A') + ".").empty());
}

TEST(ExfiltrationDetector, EveryCheckInOrder) {
    // The 70 letters in the path trip the encoded check, and the 400 dots make the query long
    // without adding a second encoded run.
    const auto all = warningsFor(
        "https://evil.example/" + std::string(70, 'Q') +
        "?q=quarterly+revenue+of+acme+widgets&token=abcdef1234567&pad=" + std::string(400, '.'));
    ASSERT_EQ(all.size(), 4U);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(all[0].rfind(copied, 0), 0U);
    EXPECT_EQ(all[1], keyWarning);
    EXPECT_EQ(all[2].rfind("This address carries an unusually long query", 0), 0U);
    EXPECT_EQ(all[3], encodedWarning);
}

} // namespace exfiltrationDetectorTests
} // namespace
} // namespace zorva::agents
