/*
 * Checks how a repository name and revision become a snapshot of one commit, and how that snapshot
 * becomes a download plan. The resolver tests run against a fake hub: the repository information
 * is requested first, then the file tree page by page at the commit it names. A test that expects
 * success must therefore store replies for both. The snapshot tests at the end need no server and
 * cover file selection, size totals, plans and the JSON form.
 */
#include "FakeHub.hpp"
#include "HubTree.hpp"
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/HuggingFaceResolver/HuggingFaceResolver.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zorva::local {
namespace {
namespace huggingFaceResolverTests {

using core::JSONValue;
using testing::commitA;
using testing::FakeHub;
using testing::gitFile;
using testing::lfsFile;

// Repository information with a valid commit and no cardData, so the licence can come just from
// the "license:mit" tag unless a case adds one. The number among the tags is there to be skipped.
JSONValue info(std::vector<std::pair<std::string_view, JSONValue>> extra = {}) {
    JSONValue json = JSONValue::object({{"sha", commitA},
                                        {"tags", JSONValue::array({"mlx", "license:mit", 3})},
                                        {"pipeline_tag", "text-generation"},
                                        {"safetensors", JSONValue::object({{"total", 1234}})},
                                        {"lastModified", "2026-01-02T03:04:05.000Z"}});
    for (auto &[key, value] : extra) {
        json.set(key, std::move(value));
    }
    return json;
}

class ResolverTest : public ::testing::Test {
protected:
    // Returns the error so that callers can compare it whole. If the snapshot resolves, the test
    // is marked as failed and a dummy error is returned to satisfy the return type.
    core::ZorvaError failure(const std::string &repo,
                             const std::optional<std::string> &revision = std::nullopt) const {
        try {
            (void)resolver.snapshot(repo, revision);
        } catch (const core::ZorvaError &error) {
            return error;
        }
        ADD_FAILURE() << "the snapshot resolved";
        return core::ZorvaError::cancelled();
    }

    // Declared before the resolver, whose initialiser uses the server's transport and endpoint.
    FakeHub server;
    HuggingFaceResolver resolver{server.transport, server.endpoint()};
};

TEST_F(ResolverTest, RefusesRepositoryNamesBeforeAnyRequest) {
    for (const std::string bad : {"owner/name/extra", "name", "a/../b", "a/b c", "a/b?x=1"}) {
        EXPECT_EQ(failure(bad), core::ZorvaError::invalidRequest(
                                    "\u201c" + bad + "\u201d is not a repository name."));
    }
    // The count must be checked before the next call, which does reach the server.
    EXPECT_TRUE(server.requests().empty());
    // Empty pieces are dropped by the check; the name is requested as given.
    (void)failure("/owner/name/");
    EXPECT_EQ(server.requests(), (std::vector<std::string>{"/api/models//owner/name/"}));
}

TEST_F(ResolverTest, ResolvesARevisionToTheCommitAndWalksEveryPage) {
    // The "/", "?" and "#" of the revision are encoded, which keeps it a single path segment. The
    // tree is stored under commitA, so the walk succeeds just if it uses the commit from this
    // reply and not the revision name.
    server.set("/api/models/org/m/revision/feature%2Fnew%3Fx%23y",
               info({{"cardData", JSONValue::object({{"base_model", "org/base"}})}}).serialized());
    // Four of the eight elements are usable files. The directory, the numeric path, the file
    // without a size and the bare string are skipped without an error.
    JSONValue::Array tree{
        gitFile("z.json", 5),
        JSONValue::object({{"type", "directory"}, {"path", "sub"}, {"size", 0}}),
        lfsFile("model.safetensors", 3'000'000'000),
        gitFile("README.md", 10),
        JSONValue::object({{"type", "file"}, {"path", 7}, {"size", 1}}),
        JSONValue::object({{"type", "file"}, {"path", "nosize"}}),
        gitFile("a.txt", 1),
        JSONValue("junk"),
    };
    testing::serveTree(server, "org/m", tree, 3);
    const HubSnapshot snapshot = resolver.snapshot("org/m", "feature/new?x#y");
    EXPECT_EQ(server.requests().size(), 4u); // the information and three tree pages
    EXPECT_EQ(snapshot.repo, "org/m");
    EXPECT_EQ(snapshot.revision, commitA);
    ASSERT_EQ(snapshot.files.size(), 4u);
    // Files come back sorted by path with capitals first, so "README.md" precedes "a.txt" whatever
    // order the tree had.
    EXPECT_EQ(snapshot.files[0].path, "README.md");
    EXPECT_EQ(snapshot.files[1].path, "a.txt");
    // For a large file, size and SHA-256 come from the "lfs" object and the git hash stays empty.
    // A file kept in git, as in the next check, has the git hash alone.
    EXPECT_EQ(snapshot.files[2], (HubSnapshot::File{"model.safetensors", 3'000'000'000,
                                                    std::string(64, 'b'), std::nullopt}));
    EXPECT_EQ(snapshot.files[3],
              (HubSnapshot::File{"z.json", 5, std::nullopt, std::string(40, 'd')}));
    EXPECT_EQ(snapshot.license, "mit");
    EXPECT_EQ(snapshot.tags, (std::vector<std::string>{"mlx", "license:mit"}));
    EXPECT_EQ(snapshot.baseModels, (std::vector<std::string>{"org/base"}));
    EXPECT_EQ(snapshot.pipelineTag, "text-generation");
    EXPECT_EQ(snapshot.safetensorsParameters, 1234);
    // 5 + 3'000'000'000 + 10 + 1, the sizes of the four files kept.
    EXPECT_EQ(snapshot.totalBytes(), 3'000'000'016);
}

// The tree has 25 pages of one file each. The walk ends after 20 without an error, so the snapshot
// holds the first 20 files; the 21st request is the one for the repository information.
TEST_F(ResolverTest, ReadsTwentyPagesAtMost) {
    server.set("/api/models/org/m", info().serialized());
    JSONValue::Array tree;
    for (int i = 0; i < 25; ++i) {
        tree.push_back(gitFile("f" + std::string(1, static_cast<char>('A' + i)) + ".json", 1));
    }
    testing::serveTree(server, "org/m", tree, 1);
    const HubSnapshot snapshot = resolver.snapshot("org/m", std::nullopt);
    EXPECT_EQ(snapshot.files.size(), 20u);
    EXPECT_EQ(server.requests().size(), 21u);
}

TEST_F(ResolverTest, IgnoresNextLinksToOtherHostsOrSchemes) {
    server.set("/api/models/org/m", info().serialized());
    // The first link changes the host name and the second the scheme, while both keep the server's
    // port. That shows a matching port is not enough for a link to be followed.
    for (const std::string &foreign :
         {"http://localhost:" + core::numbers::decimal(server.server().port()) + "/x",
          "https://127.0.0.1:" + core::numbers::decimal(server.server().port()) + "/x"}) {
        server.set(testing::treeTarget("org/m"),
                   FakeHub::Reply{200,
                                  JSONValue(JSONValue::Array{gitFile("a.json", 1)}).serialized(),
                                  {{"Link", "<" + foreign + ">; rel=\"next\""}}});
        EXPECT_EQ(resolver.snapshot("org/m", std::nullopt).files.size(), 1u);
    }
    // Two rounds of one information request and one tree request. Following either link would have
    // added to the count.
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(ResolverTest, ReadsLicencesAndBaseModels) {
    server.set(testing::treeTarget("org/m"), "[]");
    // A licence in cardData wins over the tag, and one that is not a string falls back to
    // "license:mit". The base model may be a string, as in the earlier test, or an array, whose
    // non-string entries are dropped.
    const std::vector<std::tuple<JSONValue, std::optional<std::string>, std::vector<std::string>>>
        cases{
            {info({{"cardData",
                    JSONValue::object({{"license", "apache-2.0"},
                                       {"base_model", JSONValue::array({"a/b", 1, "c/d"})}})}}),
             "apache-2.0",
             {"a/b", "c/d"}},
            {info({{"cardData", JSONValue::object({{"license", 5}, {"base_model", 5}})}}),
             "mit",
             {}},
            {info({{"tags", JSONValue::array({"x"})}}), std::nullopt, {}},
        };
    for (const auto &[json, license, bases] : cases) {
        server.set("/api/models/org/m", json.serialized());
        const HubSnapshot snapshot = resolver.snapshot("org/m", std::nullopt);
        EXPECT_EQ(snapshot.license, license);
        EXPECT_EQ(snapshot.baseModels, bases);
    }
}

TEST_F(ResolverTest, FailsWithTheResolversErrors) {
    // 401 and 404 both read as a missing repository, while 429 is a plain server error even with a
    // Retry-After header. A commit must have exactly 40 characters, and capital letters are
    // refused. The last body is valid JSON, two bytes over the page limit because of its brackets,
    // so its size is the sole reason to refuse it.
    const std::vector<std::pair<FakeHub::Reply, core::ZorvaError>> cases{
        {{404, "{}"},
         core::ZorvaError::local("Hugging Face has no public repository named \u201corg/m\u201d "
                                 "(HTTP 404).")},
        {{401, "{}"},
         core::ZorvaError::local("Hugging Face has no public repository named \u201corg/m\u201d "
                                 "(HTTP 401).")},
        {{500, "{}"},
         core::ZorvaError::server(500, "The Hugging Face API answered HTTP 500 for org/m.")},
        {{429, "{}", {{"Retry-After", "5"}}},
         core::ZorvaError::server(429, "The Hugging Face API answered HTTP 429 for org/m.")},
        {{200, "not json"},
         core::ZorvaError::decoding("the Hub returned something that is not JSON")},
        {{200, "{\"sha\":\"" + std::string(40, 'A') + "\"}"},
         core::ZorvaError::decoding("the Hub did not return a commit for org/m")},
        {{200, "{\"sha\":\"" + std::string(39, 'a') + "\"}"},
         core::ZorvaError::decoding("the Hub did not return a commit for org/m")},
        {{200, "{\"sha\":\"" + std::string(41, 'a') + "\"}"},
         core::ZorvaError::decoding("the Hub did not return a commit for org/m")},
        {{200, "[]"}, core::ZorvaError::decoding("the Hub did not return a commit for org/m")},
        {{200, "[" + std::string(HubDiscovery::maxPageBytes, ' ') + "]"},
         core::ZorvaError::decoding("the Hub's answer is larger than 16 MB")},
    };
    // No tree is stored, because each of these replies already fails at the information step.
    for (const auto &[reply, expected] : cases) {
        server.set("/api/models/org/m", reply);
        EXPECT_EQ(failure("org/m"), expected);
    }
}

TEST(HubSnapshot, NamesRuntimeFilesAndPlansTheirDownload) {
    HubSnapshot snapshot;
    snapshot.repo = "org/m";
    snapshot.revision = commitA;
    const auto file = [](std::string path, std::int64_t size) {
        return HubSnapshot::File{std::move(path), size, std::nullopt, std::string(40, 'e')};
    };
    // A dot at the start of any path component leaves a file out, so "sub/.cache/x.json" goes as
    // well as ".gitattributes". The README and the image are left out too, but LICENSE is kept.
    snapshot.files = {file(".gitattributes", 1),
                      file(".hidden/config.json", 1),
                      file("LICENSE", 10),
                      file("README.md", 100),
                      file("config.json", 20),
                      file("docs/Figure.PNG", 1000),
                      file("model.safetensors", 5000),
                      file("sub/.cache/x.json", 1)};
    std::vector<std::string> kept;
    for (const auto &f : snapshot.runtimeFiles()) {
        kept.push_back(f.path);
    }
    EXPECT_EQ(kept, (std::vector<std::string>{"LICENSE", "config.json", "model.safetensors"}));
    // The total covers all eight files, including those that runtimeFiles leaves out.
    EXPECT_EQ(snapshot.totalBytes(), 6133);

    ModelSourceSettings settings;
    // The trailing slash must not be doubled in the source address checked below.
    settings.hubWebAddress = "https://web.example/";
    const DownloadPlan plan = snapshot.plan("m", std::nullopt, settings);
    EXPECT_EQ(plan.id, "m");
    ASSERT_EQ(plan.files.size(), 3u);
    EXPECT_EQ(plan.files[2],
              (DownloadPlan::File{"model.safetensors", 5000, std::nullopt, std::string(40, 'e')}));
    ASSERT_EQ(plan.sources.size(), 1u);
    EXPECT_EQ(plan.sources[0].string(), "https://web.example/org/m/resolve/" + commitA + "/");

    // Adding 10 to the largest 64-bit value would overflow, so the total stays at that maximum.
    snapshot.files = {file("a", std::numeric_limits<std::int64_t>::max()), file("b", 10)};
    EXPECT_EQ(snapshot.totalBytes(), std::numeric_limits<std::int64_t>::max());
    // An invalid repository name does not make planning fail; the plan just has no source to
    // download from.
    snapshot.repo = "bad repo";
    EXPECT_TRUE(snapshot.plan("m", std::nullopt).sources.empty());
}

TEST(HubSnapshot, RoundTripsItsJSONForm) {
    HubSnapshot snapshot;
    snapshot.repo = "org/m";
    snapshot.revision = commitA;
    snapshot.files = {{"a.json", 3, std::nullopt, std::string(40, 'f')}};
    snapshot.tags = {"mlx"};
    snapshot.license = "mit";
    const JSONValue json = core::encode(snapshot);
    // Empty optionals are left out of the JSON instead of being written as null, both here and
    // inside each file.
    EXPECT_FALSE(json["pipelineTag"]);
    EXPECT_FALSE((*(*json["files"])[0])["sha256"]);
    EXPECT_EQ(core::decode<HubSnapshot>(json), snapshot);
    // The list of base models is empty in this snapshot but still written, and decoding requires
    // the key. Unknown keys, as in the last case, are ignored.
    JSONValue missing = json;
    (void)missing.remove("baseModels");
    EXPECT_THROW((void)core::decode<HubSnapshot>(missing), core::DecodingError);
    JSONValue extra = json;
    extra.set("unknown", 1);
    EXPECT_EQ(core::decode<HubSnapshot>(extra), snapshot);
}

} // namespace huggingFaceResolverTests
} // namespace
} // namespace zorva::local
