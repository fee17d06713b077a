/*
 * Follows a repository from the Hub's answers to a verdict on whether the runtime can load it. The
 * fixture serves model information, a paged file tree and a config.json from a fake server, and
 * inspect combines them into one inspection. Requests are counted, because a refused name, a gated
 * repository or an oversized configuration must stop the work early. The verdict is then tested
 * without a server: a supported inspection is changed one way at a time, and compatibility must
 * give the matching reason. Repositories that pass carry notes, whose wording and order are
 * checked too.
 */
#include "FakeHub.hpp"
#include "HubTree.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace zorva::local {
namespace {
namespace hubInspectionTests {

using core::JSONValue;
using testing::commitA;
using testing::FakeHub;
using testing::gitFile;
using testing::lfsFile;

const RuntimeSupport testRuntime{"Test runtime 1", {"llama", "qwen2"}, {"llava"}};

// Entries in extra are set after the defaults and replace whole values: passing tags drops both
// default tags, including the license. The model type is qwen2 here and llama in the fixture's
// config.json, so a test can tell which source was used. The sibling named by the number 4 must be
// skipped, as it is not text.
JSONValue modelInfo(std::vector<std::pair<std::string_view, JSONValue>> extra = {}) {
    JSONValue json = JSONValue::object(
        {{"sha", commitA},
         {"library_name", "mlx"},
         {"pipeline_tag", "text-generation"},
         {"tags", JSONValue::array({"mlx", "license:apache-2.0"})},
         {"cardData", JSONValue::object({{"base_model", JSONValue::array({"org/base-model"})}})},
         {"config", JSONValue::object(
                        {{"model_type", "qwen2"},
                         {"tokenizer_config", JSONValue::object({{"chat_template", "{{ x }}"}})}})},
         {"siblings", JSONValue::array({JSONValue::object({{"rfilename", "config.json"}}),
                                        JSONValue::object({{"rfilename", "model.gguf"}}),
                                        JSONValue::object({{"rfilename", 4}})})}});
    for (auto &[key, value] : extra) {
        json.set(key, std::move(value));
    }
    return json;
}

// Nine entries: three to download, five to ignore and one with a negative size that is dropped
// altogether. The huge file has an allowed extension, so its size alone, 24 × 1024³ + 1 bytes,
// puts it among the ignored ones.
JSONValue::Array supportedTree() {
    return {gitFile("config.json", 120),
            lfsFile("model.safetensors", 2'250'000'000),
            gitFile("tokenizer.json", 2000),
            gitFile("README.md", 50),
            gitFile(".gitattributes", 5),
            gitFile("scripts/convert.py", 10),
            gitFile("modeling.py", 10),
            JSONValue::object({{"type", "file"}, {"path", "negative.json"}, {"size", -1}}),
            gitFile("huge.safetensors.json", 25'769'803'777)};
}

class InspectionTest : public ::testing::Test {
protected:
    // Sets up all the answers an inspection may ask for. The tree is split into pages of 4
    // entries, so nine entries take three requests. Without a config argument, no answer is set
    // for config.json.
    void serve(const JSONValue &info, const JSONValue::Array &tree,
               const std::optional<std::string> &config) {
        server.set("/api/models/org/My-Model-7B", info.serialized());
        testing::serveTree(server, "org/My-Model-7B", tree, 4);
        if (config) {
            server.set("/org/My-Model-7B/resolve/" + commitA + "/config.json", *config);
        }
    }
    HubRepositoryInspection inspect() const { return hub.inspect("org/My-Model-7B", std::nullopt); }
    // Returns the HubError of an inspection that must fail. If it succeeds, the test is marked as
    // failed and a placeholder is returned.
    HubError failure(const std::string &repo, const std::optional<std::string> &revision) const {
        try {
            (void)hub.inspect(repo, revision);
        } catch (const HubError &error) {
            return error;
        }
        ADD_FAILURE() << "the inspection succeeded";
        return HubError::server(0);
    }

    // The server has to be declared before the hub: members are initialised in declaration order,
    // and the hub's initialiser reads the server's transport and endpoint.
    FakeHub server;
    HubDiscovery hub{server.transport, server.endpoint(), testRuntime};
    // The number among the architectures is there to be left out: the inspection is expected to
    // list LlamaForCausalLM alone.
    const std::string config = R"({"model_type":"llama","architectures":["LlamaForCausalLM",3],)"
                               R"("max_position_embeddings":32768,"quantization":{"bits":4}})";
};

TEST_F(InspectionTest, InspectsARepositoryAndSupportsIt) {
    serve(modelInfo(), supportedTree(), config);
    const HubRepositoryInspection inspection = inspect();
    EXPECT_EQ(server.requests().size(), 5u); // information, three tree pages, config.json
    EXPECT_EQ(inspection.author, "org");
    EXPECT_EQ(inspection.name, "My-Model-7B");
    EXPECT_EQ(inspection.modelType, "llama"); // the downloaded configuration wins
    EXPECT_EQ(inspection.architectures, (std::vector<std::string>{"LlamaForCausalLM"}));
    EXPECT_EQ(inspection.contextLength, 32768);
    EXPECT_EQ(inspection.quantizationBits, 4);
    EXPECT_EQ(inspection.license, "apache-2.0");
    EXPECT_EQ(inspection.baseModels, (std::vector<std::string>{"org/base-model"}));
    EXPECT_TRUE(inspection.hasTokenizer);
    EXPECT_TRUE(inspection.hasChatTemplate);
    EXPECT_FALSE(inspection.hasVisionConfig);
    std::vector<std::string> planned;
    for (const auto &file : inspection.plannedFiles) {
        planned.push_back(file.path);
    }
    EXPECT_EQ(planned,
              (std::vector<std::string>{"config.json", "model.safetensors", "tokenizer.json"}));
    // The names come out sorted, not in tree order, where README.md precedes .gitattributes. Two
    // of them end in .py, which gives the count in the compatibility note below.
    EXPECT_EQ(inspection.ignoredFiles,
              (std::vector<std::string>{".gitattributes", "README.md", "huge.safetensors.json",
                                        "modeling.py", "scripts/convert.py"}));
    EXPECT_EQ(inspection.snapshot.files.size(), 8u); // the negative size is skipped
    EXPECT_EQ(inspection.snapshot.revision, commitA);
    EXPECT_EQ(inspection.weightFiles().size(), 1u);
    // Planned bytes cover the three files to download: 120 + 2,250,000,000 + 2000.
    EXPECT_EQ(inspection.plannedBytes(), 2'250'002'120);
    EXPECT_EQ(hub.compatibility(inspection),
              HubCompatibility::supported(
                  false, {"Its architecture (\u201cllama\u201d) is one that Test runtime 1 can "
                          "load. Nobody has run this repository with Zorva.",
                          "2 Python files in the repository would be ignored."}));
}

TEST_F(InspectionTest, RefusesNamesAndRevisionsBeforeAnyRequest) {
    EXPECT_EQ(failure("org/m\u00fcller", std::nullopt),
              HubError::invalidQuery("\u201corg/m\u00fcller\u201d is not a repository name."));
    // A branch name, capital hex digits and 39 characters are all refused: a revision is 40
    // lower-case hex digits.
    for (const std::string &revision :
         std::vector<std::string>{"main", std::string(40, 'A'), std::string(39, 'a')}) {
        EXPECT_EQ(failure("org/m", revision),
                  HubError::invalidQuery("The revision must be a full commit hash."));
    }
    // The check must come before the answers below are used: up to here, no refused input may have
    // reached the network.
    EXPECT_TRUE(server.requests().empty());
    // A given revision is asked for under its own path. The answer must still name a full commit,
    // so main is refused even though the request itself was well formed.
    server.set("/api/models/org/m/revision/" + commitA, modelInfo({{"sha", "main"}}).serialized());
    EXPECT_EQ(failure("org/m", commitA), HubError::malformed("no commit was returned for org/m"));
    // No answer is set for this repository, and the error names the repository instead of the
    // request path.
    EXPECT_EQ(failure("org/gone", std::nullopt), HubError::notFound("org/gone"));
}

TEST_F(InspectionTest, LooksAtNoTreeOfAGatedOrDisabledRepository) {
    // The custom_code tag is present as well, yet the gate is the reason given. The text yes does
    // not count as disabled; further down, the boolean true does.
    serve(modelInfo({{"gated", "manual"},
                     {"tags", JSONValue::array({"mlx", "custom_code"})},
                     {"disabled", "yes"}}),
          supportedTree(), config);
    const HubRepositoryInspection gated = inspect();
    // One request means that neither the tree nor config.json was asked for.
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_TRUE(gated.isGated);
    EXPECT_FALSE(gated.isDisabled);
    EXPECT_TRUE(gated.plannedFiles.empty());
    // Without a tree, the names come from the siblings in the model information, and none of them
    // is planned for download.
    EXPECT_EQ(gated.ignoredFiles, (std::vector<std::string>{"config.json", "model.gguf"}));
    EXPECT_EQ(gated.modelType, "qwen2");
    EXPECT_EQ(hub.compatibility(gated).reason(),
              "This repository is gated: its publisher requires an account and an accepted "
              "agreement. Zorva uses no Hugging Face account.");

    // With both flags set, being disabled is the reason given, ahead of the gate.
    serve(modelInfo({{"gated", true}, {"disabled", true}}), supportedTree(), config);
    EXPECT_EQ(hub.compatibility(inspect()).reason(),
              "This repository was disabled by Hugging Face.");
}

TEST_F(InspectionTest, ReadsTheConfigurationOnlyWhenSmallAndAnObject) {
    JSONValue::Array large = supportedTree();
    large[0] = gitFile("config.json", 3'000'000);
    serve(modelInfo(), large, config);
    const HubRepositoryInspection summary = inspect();
    // The model information and three tree pages make four requests: a config.json listed at
    // 3,000,000 bytes is not downloaded. The model type then comes from the information, and the
    // context length stays unknown.
    EXPECT_EQ(server.requests().size(), 4u);
    EXPECT_EQ(summary.modelType, "qwen2");
    EXPECT_EQ(summary.contextLength, std::nullopt);
    EXPECT_FALSE(summary.hasVisionConfig);

    serve(modelInfo(), supportedTree(), "[1]");
    // The inner catch compares the message and throws the error again, so that EXPECT_THROW can
    // check its type and fail if nothing was thrown at all.
    EXPECT_THROW(
        {
            try {
                (void)inspect();
            } catch (const HubError &error) {
                EXPECT_EQ(error, HubError::malformed(
                                     "config.json of org/My-Model-7B is not a JSON object"));
                throw;
            }
        },
        HubError);
}

TEST_F(InspectionTest, ReadsContextLengthCustomCodeAndVision) {
    struct Case {
        std::string config;
        std::optional<std::int64_t> context;
        bool customCode;
        bool vision;
    };
    // A top-level context length that is present but unusable, such as 0 or many, does not fall
    // back to the 9 inside text_config; that one is read when the top-level key is missing. Digits
    // in quotes are accepted. A vision_config must be an object, while vision_tower counts even
    // when null. Custom code is signalled by the boolean true, not the text, or by an auto_map,
    // even an empty one.
    const std::vector<Case> cases{
        {R"({"max_position_embeddings":0,"text_config":{"max_position_embeddings":9}})",
         std::nullopt, false, false},
        {R"({"max_position_embeddings":"8192"})", 8192, false, false},
        {R"({"max_position_embeddings":"many","text_config":{"max_position_embeddings":9}})",
         std::nullopt, false, false},
        {R"({"text_config":{"max_position_embeddings":32768},"vision_config":{}})", 32768, false,
         true},
        {R"({"trust_remote_code":"true","vision_config":[]})", std::nullopt, false, false},
        {R"({"trust_remote_code":true,"vision_tower":null})", std::nullopt, true, true},
        {R"({"auto_map":{}})", std::nullopt, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.config);
        serve(modelInfo(), supportedTree(), c.config);
        const HubRepositoryInspection inspection = inspect();
        EXPECT_EQ(inspection.contextLength, c.context);
        EXPECT_EQ(inspection.requiresCustomCode, c.customCode);
        EXPECT_EQ(inspection.hasVisionConfig, c.vision);
    }
}

// A supported inspection, changed one way per case.
HubRepositoryInspection supported() {
    HubRepositoryInspection inspection;
    inspection.snapshot.repo = "org/m";
    inspection.snapshot.revision = commitA;
    inspection.snapshot.tags = {"mlx"};
    inspection.author = "org";
    inspection.name = "m";
    inspection.modelType = "llama";
    inspection.license = "mit";
    inspection.hasTokenizer = true;
    inspection.hasChatTemplate = true;
    // There is no tokenizer.json in this list: compatibility goes by the hasTokenizer flag, so a
    // case has to change the flag and not the files.
    inspection.plannedFiles = {{"config.json", 10, std::nullopt, std::string(40, 'c')},
                               {"model.safetensors", 100, std::string(64, 'b'), std::nullopt}};
    return inspection;
}

TEST(HubCompatibility, DecidesByTheFirstFailingTest) {
    const HubDiscovery hub(nullptr, core::URL::parse("https://hub.example").value(), testRuntime);
    using Change = std::function<void(HubRepositoryInspection &)>;
    // Each change breaks one condition of an inspection that otherwise passes, so the reason can
    // be matched exactly. A missing config.json and an empty model type share one reason, as do a
    // missing SHA-256 and one in capitals.
    const std::vector<std::pair<Change, std::string>> cases{
        {[](auto &i) { i.requiresCustomCode = true; },
         "This model needs custom code, which Zorva never executes."},
        {[](auto &i) {
             i.plannedFiles.pop_back();
             // The message names Model.GGUF: notes.txt is passed over as no weight file, the
             // extension is matched regardless of case, and x.bin comes later in the list.
             i.ignoredFiles = {"notes.txt", "Model.GGUF", "x.bin"};
         },
         "This repository has no safetensors weights (it holds \u201cModel.GGUF\u201d). Zorva only "
         "loads MLX weights stored as safetensors."},
        {[](auto &i) { i.plannedFiles.pop_back(); },
         "This repository has no safetensors weights. Zorva only loads MLX weights stored as "
         "safetensors."},
        {[](auto &i) { i.plannedFiles[1].sha256 = std::string(64, 'B'); },
         "The Hub publishes no SHA-256 for this repository's weights, so the download could not "
         "be verified."},
        {[](auto &i) { i.plannedFiles[1].sha256.reset(); },
         "The Hub publishes no SHA-256 for this repository's weights, so the download could not "
         "be verified."},
        {[](auto &i) { i.plannedFiles.erase(i.plannedFiles.begin()); },
         "The repository has no config.json declaring its architecture."},
        {[](auto &i) { i.modelType = ""; },
         "The repository has no config.json declaring its architecture."},
        {[](auto &i) { i.modelType = "mystery"; },
         "The architecture \u201cmystery\u201d is not one that Test runtime 1 can load."},
        {[](auto &i) { i.snapshot.tags = {}; },
         "This repository is not an MLX conversion (it holds weights for another framework)."},
        {[](auto &i) { i.hasTokenizer = false; },
         "The repository has no tokenizer.json, which the runtime needs to read text."},
        {[](auto &i) { i.hasChatTemplate = false; },
         "The repository has no chat template, so it cannot be used for conversation."},
        {[](auto &i) {
             // Two files are already planned, so 255 more make 257, one over the limit.
             for (int n = 0; n < 255; ++n) {
                 i.plannedFiles.push_back({"f" + core::numbers::decimal(n) + ".json", 1});
             }
         },
         "The repository lists too many files."},
    };
    for (const auto &[change, reason] : cases) {
        HubRepositoryInspection inspection = supported();
        change(inspection);
        EXPECT_EQ(hub.compatibility(inspection).reason(), reason);
    }

    HubRepositoryInspection full = supported();
    // The same with 254 more makes 256, which is still accepted. The added files carry no hashes,
    // so the demand for a SHA-256 applies to weights and not to these JSON files.
    for (int n = 0; n < 254; ++n) {
        full.plannedFiles.push_back({"f" + core::numbers::decimal(n) + ".json", 1});
    }
    EXPECT_TRUE(hub.compatibility(full).isSupported());

    HubRepositoryInspection visionPart = supported();
    // A vision configuration does not make llama a vision model, since the runtime lists it for
    // text. The repository stays supported with vision off, and a note says that part is unused.
    // The missing license also adds a note and does not refuse the repository.
    visionPart.hasVisionConfig = true;
    visionPart.license.reset();
    visionPart.ignoredFiles = {"a.py"};
    EXPECT_EQ(hub.compatibility(visionPart),
              HubCompatibility::supported(
                  false, {"Its architecture (\u201cllama\u201d) is one that Test runtime 1 can "
                          "load. Nobody has run this repository with Zorva.",
                          "It has a vision part that this runtime does not use: it would be "
                          "loaded for text only.",
                          "1 Python file in the repository would be ignored.",
                          "The repository declares no license."}));
    HubRepositoryInspection vision = supported();
    vision.hasVisionConfig = true;
    // With llava, which the runtime lists for vision, the same configuration turns vision on.
    vision.modelType = "llava";
    EXPECT_EQ(hub.compatibility(vision).supportedValue()->vision, true);
}

} // namespace hubInspectionTests
} // namespace
} // namespace zorva::local
