/*
 * Checks which catalogue cards LocalModelCard::validate accepts and the exact reason it gives for
 * the others, then the texts and equality of CatalogError. The table test starts each row from a
 * valid card, applies one change and compares the result of reasonFor, where nullopt means
 * accepted. Since validCard must pass before any change, a new validation rule may need a matching
 * value there, or rows all over the table will fail.
 */
#include "CatalogCards.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zorva::local {
namespace {
namespace cardValidationTests {

using testing::sha;
using testing::validCard;

// The reason validation gives, or none when the card passes.
std::optional<std::string> reasonFor(const LocalModelCard &card, bool allowGitBlob = false) {
    try {
        card.validate(allowGitBlob);
        return std::nullopt;
    } catch (const CatalogError &error) {
        EXPECT_EQ(error.kind(), CatalogError::Case::invalidCard);
        // The error must name the card as it is after the change: the row with the unsafe id
        // expects "a/b" here, not "card".
        EXPECT_EQ(error.text(), card.id);
        return error.reason();
    }
}

// The defaults make a harmless file: a size of 0 leaves the total alone and the digest is well
// formed, so a row needs to state only what it is testing.
LocalModelFile file(std::string path, std::int64_t size = 0, std::string digest = sha('3')) {
    return LocalModelFile{std::move(path), size, std::move(digest), std::nullopt};
}

// Adds a file and keeps totalBytes right.
void add(LocalModelCard &card, LocalModelFile extra) {
    // Without this the card would also break the totalBytes rule, and rows that expect acceptance,
    // such as the largest size, would fail for the wrong reason. A size of -1 is added as well,
    // turning 1010 into 1009.
    card.totalBytes += extra.size;
    card.files.push_back(std::move(extra));
}

TEST(CardValidationTest, RulesInOrder) {
    // Limits are tested from both sides: 25,769,803,776 bytes (24 GiB) pass and one byte more does
    // not, and a tag may have 32 bytes but not 33. "Model.safetensors" counts as a duplicate of
    // "model.safetensors", so paths are compared without regard to case. A config.json inside a
    // folder does not satisfy the rule for that file.
    const struct {
        // Printed when a row fails, since the reason alone does not tell rows with the same text
        // apart.
        const char *name;
        std::function<void(LocalModelCard &)> change;
        std::optional<std::string> reason;
    } cases[] = {
        {"valid", [](LocalModelCard &) {}, std::nullopt},
        {"unsafe id", [](LocalModelCard &c) { c.id = "a/b"; },
         "the id contains characters that are not allowed"},
        {"upper revision", [](LocalModelCard &c) { c.revision = std::string(40, 'A'); },
         "the revision is not a full commit hash"},
        {"short revision", [](LocalModelCard &c) { c.revision = std::string(39, 'a'); },
         "the revision is not a full commit hash"},
        {"doubled slash", [](LocalModelCard &c) { c.repo = "owner//name"; }, std::nullopt},
        {"owner alone", [](LocalModelCard &c) { c.repo = "owner"; },
         "the repository name is malformed"},
        {"dots", [](LocalModelCard &c) { c.repo = "owner/na..me"; },
         "the repository name is malformed"},
        {"no files", [](LocalModelCard &c) { c.files.clear(); },
         "the file list is empty or too long"},
        {"257 files",
         [](LocalModelCard &c) {
             // validCard already lists 2 files, so 255 more make 257, one over the limit.
             for (int i = 0; i < 255; ++i) {
                 add(c, file("f" + std::to_string(i)));
             }
         },
         "the file list is empty or too long"},
        {"256 files",
         [](LocalModelCard &c) {
             // 2 + 254 = 256, the longest list that is accepted.
             for (int i = 0; i < 254; ++i) {
                 add(c, file("f" + std::to_string(i)));
             }
         },
         std::nullopt},
        {"unsafe path", [](LocalModelCard &c) { add(c, file("../x")); },
         "unsafe file path \u201C../x\u201D"},
        {"case twin", [](LocalModelCard &c) { add(c, file("Model.safetensors")); },
         "file \u201CModel.safetensors\u201D is listed twice"},
        {"negative size", [](LocalModelCard &c) { add(c, file("neg", -1)); },
         "file \u201Cneg\u201D has an unacceptable size"},
        {"largest size", [](LocalModelCard &c) { add(c, file("big", 25'769'803'776)); },
         std::nullopt},
        {"too large", [](LocalModelCard &c) { add(c, file("big", 25'769'803'777)); },
         "file \u201Cbig\u201D has an unacceptable size"},
        {"git blob only",
         [](LocalModelCard &c) {
             // The git blob hash is well formed, but reasonFor leaves allowGitBlob false, so a
             // file without a SHA-256 is still refused.
             add(c, LocalModelFile{"g", 0, "", std::string(40, 'b')});
         },
         "file \u201Cg\u201D has no valid SHA-256"},
        {"no config", [](LocalModelCard &c) { c.files[0].path = "sub/config.json"; },
         "config.json is missing from the file list"},
        {"weights case",
         [](LocalModelCard &c) {
             // Both names change case, yet the reason is about the weights: the .safetensors
             // ending must be in lower case, and "Config.json" is not what gets reported.
             c.files[0].path = "Config.json";
             c.files[1].path = "model.SafeTensors";
         },
         "no weight file is listed"},
        {"total off", [](LocalModelCard &c) { c.totalBytes += 1; },
         "totalBytes does not equal the sum of the file sizes"},
        {"no context", [](LocalModelCard &c) { c.contextLength = 0; },
         "the context length is missing"},
        {"base slash", [](LocalModelCard &c) { c.baseURL = "https://mirror.example/m"; },
         "baseURL must be an https URL ending in \u201C/\u201D"},
        {"base user", [](LocalModelCard &c) { c.baseURL = "https://me@mirror.example/m/"; },
         "baseURL must be an https URL ending in \u201C/\u201D"},
        {"fallback http", [](LocalModelCard &c) { c.fallbackBaseURL = "http://h.example/m/"; },
         "fallbackBaseURL must be an https URL ending in \u201C/\u201D"},
        {"license http", [](LocalModelCard &c) { c.licenseURL = "http://example.com/l"; },
         "the license URL is not https"},
        {"record platform",
         [](LocalModelCard &c) {
             c.verified = VerifiedRecord{"d", "m", "visionOS", "1", 10, 0, {}, {}};
         },
         "the verification record is incomplete"},
        {"record speed",
         [](LocalModelCard &c) {
             // The first 0 is the speed and is refused. The 0 after it, the time to the first
             // token, is fine, as the Linux row shows.
             c.verified = VerifiedRecord{"d", "m", "macOS", "1", 0, 0, {}, {}};
         },
         "the verification record is incomplete"},
        {"record on Linux",
         [](LocalModelCard &c) {
             c.verified = VerifiedRecord{"d", "m", "Linux", "6.8", 10, 0, {}, {}};
         },
         std::nullopt},
        {"17 tags", [](LocalModelCard &c) { c.tags.assign(17, "t"); }, "the tag list is malformed"},
        {"33-byte tag", [](LocalModelCard &c) { c.tags = {std::string(33, 't')}; },
         "the tag list is malformed"},
        {"32-byte tag", [](LocalModelCard &c) { c.tags = {std::string(32, 't')}; }, std::nullopt},
        {"thinking off but on",
         [](LocalModelCard &c) {
             // The last flag turns thinking on by default although the first says that it is
             // unsupported.
             c.thinking = ThinkingSupport{false, false, true};
         },
         "thinking is marked unsupported yet toggleable or on by default"},
        {"no images", [](LocalModelCard &c) { c.maxImages = 0; }, "maxImages must be at least 1"},
        {"bad version", [](LocalModelCard &c) { c.minimumOS = "15.x"; },
         "minimumOS is not a version number"},
        {"version", [](LocalModelCard &c) { c.minimumOS = "15.1"; }, std::nullopt},
    };
    for (const auto &c : cases) {
        // A fresh card for each row, so no change carries over into the next.
        LocalModelCard card = validCard("card");
        c.change(card);
        EXPECT_EQ(reasonFor(card), c.reason) << c.name;
    }
}

TEST(CardValidationTest, GitBlobChecksumsOnlyWhenAllowed) {
    LocalModelCard card = validCard("card");
    card.files[0].sha256.clear();
    card.files[0].gitBlobSHA1 = std::string(40, 'c');
    // The same card fails or passes by the flag alone: a git blob hash replaces a missing SHA-256
    // only when the caller allows it.
    EXPECT_EQ(reasonFor(card, false), "file \u201Cconfig.json\u201D has no valid SHA-256");
    EXPECT_EQ(reasonFor(card, true), std::nullopt);
    // A SHA-256 that is present but one digit short is refused even though the git blob hash is
    // valid and allowed. The fallback covers an empty digest, not a malformed one.
    card.files[0].sha256 = std::string(63, 'a');
    EXPECT_EQ(reasonFor(card, true), "file \u201Cconfig.json\u201D has no valid SHA-256");
}

TEST(CatalogErrorTest, Descriptions) {
    EXPECT_EQ(CatalogError::unreadable("x").errorDescription(),
              "The model catalog could not be read: x");
    EXPECT_EQ(CatalogError::unsupportedSchema(2).errorDescription(),
              "The model catalog uses schema 2, which this version does not understand.");
    EXPECT_EQ(CatalogError::invalidCard("a b", "why").errorDescription(),
              "The catalog entry \u201Ca b\u201D is invalid: why");
    EXPECT_EQ(CatalogError::duplicateID("m").errorDescription(),
              "The catalog lists \u201Cm\u201D twice.");
    // Equality needs both the case and the text to match, so the same "m" under another case is a
    // different error.
    EXPECT_EQ(CatalogError::duplicateID("m"), CatalogError::duplicateID("m"));
    EXPECT_FALSE(CatalogError::duplicateID("m") == CatalogError::unreadable("m"));
}

} // namespace cardValidationTests
} // namespace
} // namespace zorva::local
