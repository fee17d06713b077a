/*
 * Pins down the catalog's rules for identifiers and paths, version numbers and model cards,
 * largely through tables of inputs with their expected answers. The card tests share one starting
 * point: minimalCard builds the same JSON object on each call, LocalModelCard::fromJSON turns it
 * into a card, and a test changes either the JSON before reading or the card after it. Changing a
 * file, size or key in that object therefore moves expected sums, fingerprints and summaries in
 * several tests.
 */
#include "ZorvaLocal/ModelCatalog/LocalModelCard.hpp"
#include "ZorvaLocal/ModelCatalog/ModelPath.hpp"
#include "ZorvaLocal/ModelCatalog/VersionNumber.hpp"

#include <gtest/gtest.h>

#include <string>

namespace zorva::local {
namespace {
namespace modelCatalogTests {

// An identifier is a single path component: a leading dot rules it out, which covers “.”, “..” and
// “.staging”, and so do slashes, spaces and non-ASCII letters. A length of 128 still passes, 129
// does not.
TEST(ModelPathTest, SafeIdentifiers) {
    const struct {
        std::string id;
        bool safe;
    } cases[] = {
        {"model-1_b.4bit", true},
        {"", false},
        {".", false},
        {"..", false},
        {".hidden", false},
        {"a/b", false},
        {"with space", false},
        {"caf\u00e9", false},
        {std::string(128, 'a'), true},
        {std::string(129, 'a'), false},
        {".staging", false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ModelPath::isSafeID(c.id), c.safe) << c.id;
    }
}

// Paths are looser than identifiers, as spaces and names like .gitattributes pass, but their
// components are checked one by one. “a//b” and “a/” fail for an empty one, and “sub/.zorvaX”
// shows that the .zorva prefix is refused below the top level too, even with more letters after
// it.
TEST(ModelPathTest, SafeRelativePaths) {
    const struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"config.json", true},
        {"sub/dir/model.safetensors", true},
        {"with space.json", true},
        {".gitattributes", true},
        {"/abs", false},
        {"~/home", false},
        {"a\\b", false},
        {"a//b", false},
        {"a/", false},
        {"./a", false},
        {"a/../b", false},
        {".zorva/card.json", false},
        {"sub/.zorvaX", false},
        {"tab\there", false},
        {"del\x7f", false},
        {"", false},
        {std::string(512, 'a'), true},
        {std::string(513, 'a'), false},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ModelPath::isSafe(c.path), c.safe) << c.path;
    }
}

TEST(ModelPathTest, Hex) {
    EXPECT_TRUE(ModelPath::isHex("0123456789abcdef", 16));
    // Only lower-case digits count, and the length has to match exactly: 39 valid digits fail for
    // 40.
    EXPECT_FALSE(ModelPath::isHex("0123456789abcdeF", 16));
    EXPECT_FALSE(ModelPath::isHex(std::string(39, 'a'), 40));
    EXPECT_TRUE(ModelPath::isHex("", 0));
}

TEST(VersionNumberTest, ParsingOrderAndText) {
    // One to four numeric parts are allowed, none of them empty. The last text has twenty digits,
    // more than a 64-bit integer holds, and must be refused rather than wrap around.
    for (const char *bad :
         {"", "1.", ".1", "1..2", "1.2.3.4.5", "1.0b", "v1", " 1", "-1", "99999999999999999999"}) {
        EXPECT_FALSE(VersionNumber::parse(bad)) << bad;
    }
    // The description is rebuilt from the numbers, so signs and leading zeros vanish. “-0” passes
    // because its value is zero, while “-1” above fails.
    EXPECT_EQ(VersionNumber::parse("+3")->description(), "3");
    EXPECT_EQ(VersionNumber::parse("01.02")->description(), "1.2");
    EXPECT_EQ(VersionNumber::parse("-0")->description(), "0");
    const auto v = [](const char *text) { return *VersionNumber::parse(text); };
    // Missing parts compare as zero, and parts compare as numbers: 1.10 is above 1.9 because 10 >
    // 9, although text order says the reverse. Equal versions must also hash alike, so trailing
    // zeros cannot enter the hash.
    EXPECT_EQ(v("15.0"), v("15"));
    EXPECT_LT(v("14.7.1"), v("15"));
    EXPECT_GT(v("2"), v("1.9.9"));
    EXPECT_GT(v("1.10"), v("1.9"));
    EXPECT_EQ(v("1.2").hash(), v("1.2.0.0").hash());
    EXPECT_EQ(v("0").hash(), v("0.0").hash());
}

// Leaves out tags and status so that their defaults apply, carries an unknownKey that reading has
// to ignore, and lists b.json before a.safetensors so that sorting by path becomes visible.
core::JSONValue minimalCard() {
    return *core::JSONValue::parse(R"({
        "id": "tiny", "displayName": "Tiny", "family": "Qwen", "publisher": "Maker",
        "repo": "owner/tiny", "revision": "0123456789012345678901234567890123456789",
        "architecture": "qwen2", "quantization": "4-bit", "licenseID": "mit",
        "licenseURL": "https://example.com/l", "redistributable": false,
        "totalBytes": 2684354560,
        "files": [{"path": "b.json", "size": 2, "sha256": ""},
                  {"path": "a.safetensors", "size": 5, "sha256": "x", "gitBlobSHA1": "y"}],
        "contextLength": 4096, "capabilities": ["text", "tools"],
        "minimumDeviceMemoryGB": 8, "estimatedRuntimeMemoryBytes": 100,
        "supportedTasks": ["chat"], "unknownKey": 1})");
}

TEST(LocalModelCardTest, ReadsDefaultsAndWritesThemBack) {
    const LocalModelCard card = LocalModelCard::fromJSON(minimalCard());
    EXPECT_TRUE(card.tags.empty());
    EXPECT_EQ(card.status, ModelStatus::verified);
    const core::JSONValue written = core::encode(card);
    // Defaults are written out explicitly, while absent optional values leave no key at all;
    // looking up a missing key gives a null pointer.
    EXPECT_EQ(*written["tags"], core::JSONValue(core::JSONValue::Array{}));
    EXPECT_EQ(*written["status"], core::JSONValue("verified"));
    for (const char *absent : {"parameterCount", "verified", "notes", "thinking", "maxImages"}) {
        EXPECT_EQ(written[absent], nullptr) << absent;
    }
    EXPECT_EQ(LocalModelCard::fromJSON(written), card);
}

// An unknown status is lowered to experimental instead of failing the card, whereas null counts
// like a missing key and gives verified.
TEST(LocalModelCardTest, StatusReading) {
    const struct {
        core::JSONValue status;
        ModelStatus expected;
    } cases[] = {{"deprecated", ModelStatus::experimental},
                 {nullptr, ModelStatus::verified},
                 {"unsupported", ModelStatus::unsupported},
                 {"experimental", ModelStatus::experimental}};
    for (const auto &c : cases) {
        core::JSONValue json = minimalCard();
        json.set("status", c.status);
        EXPECT_EQ(LocalModelCard::fromJSON(json).status, c.expected);
    }
}

TEST(LocalModelCardTest, ReadingFailures) {
    // Unlike an unknown status, an unknown capability fails the whole card. An empty capability
    // list, further down, is still accepted.
    core::JSONValue unknownCapability = minimalCard();
    unknownCapability.set("capabilities", core::JSONValue::array({"text", "telepathy"}));
    EXPECT_THROW((void)LocalModelCard::fromJSON(unknownCapability), core::DecodingError);
    core::JSONValue nullRequired = minimalCard();
    nullRequired.set("repo", nullptr);
    EXPECT_THROW((void)LocalModelCard::fromJSON(nullRequired), core::DecodingError);
    core::JSONValue wrongType = minimalCard();
    wrongType.set("contextLength", "long");
    EXPECT_THROW((void)LocalModelCard::fromJSON(wrongType), core::DecodingError);
    core::JSONValue emptyCapabilities = minimalCard();
    emptyCapabilities.set("capabilities", core::JSONValue::Array{});
    EXPECT_NO_THROW((void)LocalModelCard::fromJSON(emptyCapabilities));
    EXPECT_THROW((void)LocalModelCard::fromJSON(core::JSONValue("card")), core::DecodingError);
}

TEST(LocalModelCardTest, DerivedValues) {
    LocalModelCard card = LocalModelCard::fromJSON(minimalCard());
    card.files.push_back({"sub/model.safetensors", 7, "", std::nullopt});
    card.files.push_back({"model.SAFETENSORS", 100, "", std::nullopt});
    card.files.push_back({"model.safetensors.index.json", 100, "", std::nullopt});
    // Adds 5 for a.safetensors and 7 for sub/model.safetensors. The suffix match is case-sensitive
    // and looks at the end of the path, so the two files of 100 bytes stay out.
    EXPECT_EQ(card.weightsBytes(), 12);
    EXPECT_EQ(card.memoryProfile(), (ModelMemoryProfile{12, std::nullopt, std::nullopt, 4096}));

    EXPECT_EQ(card.effectiveFamily(), "Qwen");
    card.modelFamily = "";
    EXPECT_EQ(card.effectiveFamily(), "");

    card.tags = {"coding"};
    EXPECT_TRUE(card.hasTag("CODING"));
    EXPECT_FALSE(card.hasTag("math"));

    const core::ModelInfo info = card.modelInfo(core::MetadataSource::runtime());
    // The summary says Qwen although effectiveFamily is empty by now, so it is built from family.
    // Sizes use binary units: 2684354560 / 1024³ = 2.5 GB, and 524288000 / 1024² = 500 MB below.
    EXPECT_EQ(info.summary, "Qwen \u00B7 4-bit \u00B7 2.5 GB");
    EXPECT_EQ(info.ref.provider, core::ProviderKind::mlx);
    EXPECT_EQ(info.vendor, "Maker");
    EXPECT_EQ(info.capabilities,
              (std::set<core::Capability>{core::Capability::text, core::Capability::tools}));
    card.totalBytes = 524'288'000;
    EXPECT_EQ(card.modelInfo(core::MetadataSource::runtime()).summary,
              "Qwen \u00B7 4-bit \u00B7 500 MB");
}

TEST(LocalModelCardTest, VerificationTexts) {
    LocalModelCard card = LocalModelCard::fromJSON(minimalCard());
    EXPECT_EQ(card.verificationLabel(), "Not measured");
    EXPECT_EQ(card.verificationExplanation(),
              "It is listed as checked, but no measurement is recorded.");
    card.verified = VerifiedRecord{"2026-01-01", "m", "macOS", "15.1", 30, 0.2, {}, {}};
    // A record from another desktop system counts as no measurement here.
    EXPECT_EQ(card.verificationLabel(), "Not measured");
    EXPECT_EQ(card.verificationExplanation(),
              "It is listed as checked, but no measurement is recorded.");
    // The status is looked at before the record. isVerifiedOnIPhone needs both, an iOS record and
    // the verified status, as the next steps show by changing one at a time.
    card.status = ModelStatus::experimental;
    EXPECT_EQ(card.verificationLabel(), "Experimental");
    card.verified->platform = "iOS";
    EXPECT_FALSE(card.isVerifiedOnIPhone());
    card.status = ModelStatus::verified;
    EXPECT_TRUE(card.isVerifiedOnIPhone());
    EXPECT_EQ(card.verificationLabel(), "Verified on iPhone");
}

TEST(LocalModelCardTest, ContentFingerprint) {
    LocalModelCard card = LocalModelCard::fromJSON(minimalCard());
    // The revision comes first, then path|size|sha256 for each file in path order; an empty hash
    // leaves the last field blank.
    const std::vector<std::string> expected{card.revision, "a.safetensors|5|x", "b.json|2|"};
    EXPECT_EQ(card.contentFingerprint(), expected);
    // After the swap a.safetensors stands first, so the edits below hit that file: its gitBlobSHA1
    // is not part of the fingerprint, its sha256 is.
    std::swap(card.files[0], card.files[1]);
    EXPECT_EQ(card.contentFingerprint(), expected);
    card.files[0].gitBlobSHA1 = "other";
    EXPECT_EQ(card.contentFingerprint(), expected);
    card.files[0].sha256 = "changed";
    EXPECT_NE(card.contentFingerprint(), expected);
}

TEST(LocalModelCardTest, SmallVocabularies) {
    EXPECT_EQ(ModelTag::title("agentic"), "Agentic");
    EXPECT_EQ(ModelTag::title("Coding"), "Coding");
    EXPECT_EQ(ModelTag::title("coding"), "Coding");
    EXPECT_EQ(ModelTag::title(""), "");
    EXPECT_EQ(ModelTag::title("\u00e9t\u00e9"), "\u00c9t\u00e9");
    EXPECT_FALSE((LocalModelFile{"a", 1, std::string(64, 'A'), {}}.hasSHA256()));
    EXPECT_TRUE((LocalModelFile{"a", 1, std::string(64, 'a'), {}}.hasSHA256()));
    // The fifth flag alone makes the first record fail. The second passes with a false sixth flag
    // and the rest unset, so those do not belong to the core.
    EXPECT_FALSE(
        (ValidationRecord{true, true, true, true, false, true, true, true, {}}.passedCore()));
    EXPECT_TRUE((ValidationRecord{true, true, true, true, true, false, {}, {}, {}}.passedCore()));
    EXPECT_EQ(title(ModelStatus::unsupported), "Unsupported");
    // The raw lookup has no fallback; lowering unknown texts to experimental belongs to reading a
    // card.
    EXPECT_EQ(core::fromRawValue<ModelStatus>("deprecated"), std::nullopt);
}

} // namespace modelCatalogTests
} // namespace
} // namespace zorva::local
