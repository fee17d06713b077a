/*
 * Checks that validatePlan refuses a bad download plan with the right error, and in the right
 * order when several things are wrong. Each table row changes a fresh copy of a good plan and
 * names the expected refusal, or nullopt where the plan must pass. The order runs from the
 * identifier over the number of files and the sources to the single files. Rows on either side of
 * a limit fix the exact boundary.
 */
#include "DownloadTestSupport.hpp"
#include "ZorvaLocal/DownloadCoordinator/DownloadError.hpp"
#include "ZorvaLocal/DownloadCoordinator/PlanValidation.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zorva::local {
namespace {
namespace planValidationTests {

using testing::planFor;

// The plan that passes each check, so a refusal in a row comes from that row's change alone.
DownloadPlan goodPlan() {
    return planFor("tiny", {{"config.json", "{}"}, {"model.safetensors", "weights"}});
}

// Turns the thrown error into a value that can be compared. Other exception types pass through and
// fail the test.
std::optional<DownloadError> refusal(const DownloadPlan &plan) {
    try {
        validatePlan(plan);
        return std::nullopt;
    } catch (const DownloadError &error) {
        return error;
    }
}

// The text must parse as a URL, since the result is dereferenced without a check. Wrong schemes
// are fine, because judging them is left to validatePlan.
core::URL url(const char *text) {
    return *core::URL::parse(text);
}

TEST(PlanValidationTest, EachCheckInOrder) {
    const auto invalid = [](std::string reason) {
        return std::optional(DownloadError::invalidPlan(std::move(reason)));
    };
    const std::string q = "\u201C", eq = "\u201D";
    const std::string badSource = "a download source is not an https URL ending in \u201C/\u201D";
    struct Case {
        const char *name;
        std::function<void(DownloadPlan &)> change;
        std::optional<DownloadError> expected;
    };
    const std::vector<Case> cases{
        {"a good plan", [](DownloadPlan &) {}, std::nullopt},
        {"the identifier first",
         [](DownloadPlan &p) {
             // Three faults at once; the reported one shows that the identifier is looked at
             // before files and sources.
             p.id = "../x";
             p.files.clear();
             p.sources.clear();
         },
         invalid("the model identifier is not valid")},
        {"no files", [](DownloadPlan &p) { p.files.clear(); },
         invalid("the file list is empty or too long")},
        {"256 files",
         [](DownloadPlan &p) {
             p.files.resize(256, p.files[0]);
             for (std::size_t i = 0; i < p.files.size(); ++i) {
                 // The copies would share one path and be refused as duplicates, so each gets its
                 // own name. The row with 257 files can leave them alike, because the count is
                 // checked earlier.
                 p.files[i].path = "f" + std::to_string(i);
             }
         },
         std::nullopt},
        {"257 files", [](DownloadPlan &p) { p.files.resize(257, p.files[0]); },
         invalid("the file list is empty or too long")},
        {"sources before files",
         [](DownloadPlan &p) {
             p.sources.clear();
             // The path would be refused too, but the missing source is reported first.
             p.files[0].path = "/etc/passwd";
         },
         invalid("no download source is listed")},
        {"no trailing slash",
         [](DownloadPlan &p) { p.sources = {url("https://models.example/tiny")}; },
         invalid(badSource)},
        {"http on a public host",
         [](DownloadPlan &p) { p.sources = {url("http://models.example/")}; }, invalid(badSource)},
        {"http on the local host",
         [](DownloadPlan &p) { p.sources = {url("http://127.0.0.1:8080/")}; }, std::nullopt},
        {"upper-case scheme", [](DownloadPlan &p) { p.sources = {url("HTTPS://models.example/")}; },
         invalid(badSource)},
        {"no scheme", [](DownloadPlan &p) { p.sources = {url("models/")}; }, invalid(badSource)},
        {"another scheme", [](DownloadPlan &p) { p.sources = {url("file:///tmp/")}; },
         invalid(badSource)},
        {"an unsafe path", [](DownloadPlan &p) { p.files[1].path = "../x"; },
         DownloadError::unsafePath("../x")},
        {"the metadata folder", [](DownloadPlan &p) { p.files[1].path = ".zorva/card.json"; },
         DownloadError::unsafePath(".zorva/card.json")},
        {"a partial name", [](DownloadPlan &p) { p.files[1].path = "model.partial"; },
         DownloadError::unsafePath("model.partial")},
        {"listed twice by letter case",
         [](DownloadPlan &p) {
             // Names that differ only in letter case would collide on a file system that ignores
             // case. The message quotes the second entry as it is spelled.
             p.files[0].path = "Config.json";
             p.files[1].path = "config.json";
         },
         invalid(q + "config.json" + eq + " is listed twice")},
        {"largest size", [](DownloadPlan &p) { p.files[1].size = 25'769'803'776; }, std::nullopt},
        {"too large", [](DownloadPlan &p) { p.files[1].size = 25'769'803'777; },
         invalid(q + "model.safetensors" + eq + " has an unacceptable size")},
        {"negative", [](DownloadPlan &p) { p.files[1].size = -1; },
         invalid(q + "model.safetensors" + eq + " has an unacceptable size")},
        {"empty file", [](DownloadPlan &p) { p.files[1].size = 0; }, std::nullopt},
        {"git blob only",
         [](DownloadPlan &p) {
             // A git blob identifier of 40 characters can stand in for the SHA-256 digest; with
             // 39, as in the last row, it counts as no checksum.
             p.files[1].sha256.reset();
             p.files[1].gitBlobSHA1 = std::string(40, 'c');
         },
         std::nullopt},
        {"upper-case digest only",
         [](DownloadPlan &p) { p.files[1].sha256 = std::string(64, 'A'); },
         invalid(q + "model.safetensors" + eq + " has no checksum")},
        {"short git blob",
         [](DownloadPlan &p) {
             p.files[1].sha256.reset();
             p.files[1].gitBlobSHA1 = std::string(39, 'c');
         },
         invalid(q + "model.safetensors" + eq + " has no checksum")},
    };
    for (const Case &c : cases) {
        // Built anew for each row, so changes do not carry over.
        DownloadPlan plan = goodPlan();
        c.change(plan);
        EXPECT_EQ(refusal(plan), c.expected) << c.name;
    }
}

TEST(PlanValidationTest, TheMessageNamesTheFirstFailingFile) {
    DownloadPlan plan = goodPlan();
    // Both files lack a checksum, yet the error names config.json alone: checking stops at the
    // first failure in list order.
    plan.files[0].sha256.reset();
    plan.files[1].sha256.reset();
    const auto error = refusal(plan);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), "This download cannot start: \u201C"
                                "config.json\u201D has no checksum");
}

} // namespace planValidationTests
} // namespace
} // namespace zorva::local
