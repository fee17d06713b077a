/*
 * Checks how a repository inspection becomes a model card: which fields are copied, which are
 * derived from the weight size, and which inputs are refused. The tests start from one supported
 * inspection, change a few fields where a case needs it, and pass it to the fixture's hub, whose
 * card method returns a card or throws. That hub has a null transport, so drafting must work from
 * the inspection and settings alone, without a request. Expected numbers and sentences are written
 * out in full, so a change to the estimates or the wording has to be made here too.
 */
#include "HubTree.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaLocal/HubDiscovery/HubDiscovery.hpp"
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace hubCardTests {

using testing::commitA;

// The llava entry sits in the second list, which together with a vision configuration is what
// gives a card its vision capability and task.
const RuntimeSupport cardRuntime{"Test runtime 1", {"llama"}, {"llava"}};

// A supported 4-bit inspection of org/My-Model-7B with 2,250,000,000 weight bytes.
HubRepositoryInspection inspection() {
    HubRepositoryInspection i;
    i.snapshot.repo = "org/My-Model-7B";
    i.snapshot.revision = commitA;
    i.snapshot.tags = {"mlx"};
    i.author = "org";
    i.name = "My-Model-7B";
    i.modelType = "llama";
    i.license = "apache-2.0";
    // The trailing slashes must not yield an empty family: the card is expected to say base-model.
    i.baseModels = {"org/base-model//"};
    i.contextLength = 32768;
    i.quantizationBits = 4;
    i.hasTokenizer = true;
    i.hasChatTemplate = true;
    // The capital blob id is expected in lower case on the card, and a file without a SHA-256 gets
    // an empty string there instead of a missing value.
    i.plannedFiles = {{"config.json", 120, std::nullopt, std::string(40, 'C')},
                      {"model.safetensors", 2'250'000'000, std::string(64, 'b'), std::nullopt},
                      {"tokenizer.json", 2000, std::nullopt, std::string(40, 'e')}};
    return i;
}

class HubCardTest : public ::testing::Test {
protected:
    HubDiscovery hub{nullptr, core::URL::parse("https://hub.example").value(), cardRuntime};
    ModelSourceSettings settings = [] {
        ModelSourceSettings s;
        // The card's addresses are expected to have a single slash before the repository name,
        // although this one already ends in a slash.
        s.hubWebAddress = "https://web.example/";
        return s;
    }();
};

TEST_F(HubCardTest, DraftsAnExperimentalCard) {
    const LocalModelCard card = hub.card(inspection(), std::nullopt, settings);
    EXPECT_EQ(card.id, "My-Model-7B");
    EXPECT_EQ(card.displayName, "My Model 7B");
    EXPECT_EQ(card.family, "base-model");
    EXPECT_EQ(card.publisher, "org");
    EXPECT_EQ(card.repo, "org/My-Model-7B");
    EXPECT_EQ(card.revision, commitA);
    EXPECT_EQ(card.architecture, "llama");
    EXPECT_EQ(card.quantization, "4-bit");
    // The figure matches 4.5 bits a parameter for 4-bit weights: 2,250,000,000 × 8 / 4.5 =
    // 4,000,000,000.
    EXPECT_EQ(card.parameterCount, 4'000'000'000);
    // This is the weights, a fixed 367,001,600 bytes and a token cache of 280,000 × 2048 =
    // 573,440,000 bytes. The context of 32,768 tokens counts as 2048 here.
    EXPECT_EQ(card.estimatedRuntimeMemoryBytes, 3'190'441'600);
    EXPECT_EQ(card.minimumDeviceMemoryGB, 6);
    EXPECT_EQ(card.licenseID, "apache-2.0");
    EXPECT_EQ(card.licenseURL, "https://web.example/org/My-Model-7B");
    EXPECT_EQ(card.fallbackBaseURL, "https://web.example/org/My-Model-7B/resolve/" + commitA + "/");
    EXPECT_FALSE(card.baseURL);
    EXPECT_FALSE(card.redistributable);
    // The total covers the planned files together: 120 + 2,250,000,000 + 2000.
    EXPECT_EQ(card.totalBytes, 2'250'002'120);
    ASSERT_EQ(card.files.size(), 3u);
    EXPECT_EQ(card.files[0], (LocalModelFile{"config.json", 120, "", std::string(40, 'c')}));
    EXPECT_EQ(card.files[1], (LocalModelFile{"model.safetensors", 2'250'000'000,
                                             std::string(64, 'b'), std::nullopt}));
    EXPECT_EQ(card.contextLength, 32768);
    EXPECT_EQ(card.capabilities, (std::vector<core::Capability>{core::Capability::text}));
    EXPECT_EQ(card.supportedTasks, (std::vector<std::string>{"chat"}));
    EXPECT_TRUE(card.tags.empty());
    EXPECT_EQ(card.status, ModelStatus::experimental);
    EXPECT_EQ(card.notes, "Found on Hugging Face. Not measured.");
    EXPECT_EQ(card.statusNote,
              "Added from Hugging Face and never run by Zorva's author: it may fail to load or "
              "answer poorly. Its architecture (\u201cllama\u201d) is one that Test runtime 1 can "
              "load. Nobody has run this repository with Zorva.");
    EXPECT_EQ(card.requiredRuntime, "Test runtime 1");
    EXPECT_FALSE(card.maxImages);
    EXPECT_FALSE(card.supportsMultipleImages);
    // A chosen identifier replaces the one taken from the repository name.
    EXPECT_EQ(hub.card(inspection(), "chosen-id", settings).id, "chosen-id");
}

TEST_F(HubCardTest, EstimatesMemoryFromTheWeights) {
    struct Case {
        std::optional<std::int64_t> bits;
        std::int64_t weightBytes;
        std::optional<std::int64_t> context;
        std::int64_t parameters;
        std::int64_t memory;
        double gigabytes;
    };
    const std::vector<Case> cases{
        // Unquantised: 2 bytes a parameter; no context reads as 4096 and counts 2048 tokens.
        {std::nullopt, 8'000'000'000, std::nullopt, 4'000'000'000,
         8'000'000'000 + 367'001'600 + 280'000 * 2048, 24},
        // A tiny model's cache is raised to 24,000 bytes a token.
        {4, 45'000'000, 512, 80'000'000, 45'000'000 + 367'001'600 + 24'000 * 512, 4},
        // A huge one's is capped at 400,000.
        {8, 20'000'000'000, 8192, 18'823'529'411, 20'000'000'000 + 367'001'600 + 400'000 * 2048,
         64},
    };
    for (const Case &c : cases) {
        HubRepositoryInspection i = inspection();
        i.quantizationBits = c.bits;
        i.contextLength = c.context;
        // Index 1 is the safetensors file. The other two files keep their sizes, and their 2120
        // bytes do not appear in the expected memory.
        i.plannedFiles[1].size = c.weightBytes;
        const LocalModelCard card = hub.card(i, std::nullopt, settings);
        // Fractions are cut, not rounded: the 8-bit case gives 20,000,000,000 × 8 / 8.5 =
        // 18,823,529,411.76, and the card holds 18,823,529,411.
        EXPECT_EQ(card.parameterCount, c.parameters);
        EXPECT_EQ(card.estimatedRuntimeMemoryBytes, c.memory);
        EXPECT_EQ(card.minimumDeviceMemoryGB, c.gigabytes);
        EXPECT_EQ(card.contextLength, c.context.value_or(4096));
        EXPECT_EQ(card.quantization, c.bits ? core::numbers::decimal(*c.bits) + "-bit" : "none");
    }
}

TEST_F(HubCardTest, TagsVisionAndLightweightModels) {
    HubRepositoryInspection i = inspection();
    i.modelType = "llava";
    i.hasVisionConfig = true;
    // With no base model to name the family, the card falls back to the model type.
    i.baseModels = {};
    i.plannedFiles[1].size = 500'000'000;
    const LocalModelCard card = hub.card(i, std::nullopt, settings);
    EXPECT_EQ(card.family, "llava");
    EXPECT_EQ(card.tags, (std::vector<std::string>{"vision", "lightweight"}));
    EXPECT_EQ(card.capabilities,
              (std::vector<core::Capability>{core::Capability::text, core::Capability::vision}));
    EXPECT_EQ(card.supportedTasks, (std::vector<std::string>{"chat", "vision"}));
    EXPECT_EQ(card.maxImages, 1);
    EXPECT_EQ(card.supportsMultipleImages, false);
}

TEST_F(HubCardTest, RefusesWhatCannotBecomeACard) {
    HubRepositoryInspection gated = inspection();
    gated.isGated = true;
    // The lambda turns the thrown error into a value. If nothing is thrown it returns a
    // cancellation, which cannot equal the expected error, so a card that is wrongly accepted
    // still fails the test.
    EXPECT_EQ(
        [&] {
            try {
                (void)hub.card(gated, std::nullopt, settings);
            } catch (const core::ZorvaError &error) {
                return error;
            }
            return core::ZorvaError::cancelled();
        }(),
        core::ZorvaError::unsupported(*hub.compatibility(gated).reason()));

    // A chosen identifier may not climb out of a directory, start with a dot, contain a slash or
    // run to 129 characters.
    for (const std::string &id :
         std::vector<std::string>{"../escape", ".hidden", "a/b", std::string(129, 'a')}) {
        try {
            (void)hub.card(inspection(), id, settings);
            ADD_FAILURE() << id;
        } catch (const core::ZorvaError &error) {
            EXPECT_EQ(error, core::ZorvaError::invalidRequest(
                                 "\u201c" + id + "\u201d cannot be used as a model identifier."));
        }
    }
    // Validation has the last word: a blob id that is no SHA-1 fails it.
    HubRepositoryInspection badBlob = inspection();
    badBlob.plannedFiles[0].gitBlobSHA1 = "zz";
    // This refusal arrives as a CatalogError, not as the ZorvaError of the cases above, so a
    // caller that catches one type does not thereby handle the other.
    EXPECT_THROW((void)hub.card(badBlob, std::nullopt, settings), CatalogError);
}

} // namespace hubCardTests
} // namespace
} // namespace zorva::local
