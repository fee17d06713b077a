/*
 * Checks that the MLX provider is a thin face over an engine: verify and listModels report what
 * the model store holds, and stream hands a request to that engine. The fixture supplies the store
 * as models and builds the engine, which a test keeps alive while the provider refers to it.
 * Models are put in the store first, then read back through the provider, so the expectations
 * follow the state of the folders and of the loaded model.
 */
#include "EngineFixture.hpp"
#include "ZorvaLocal/Providers/MLXProvider.hpp"

#include <gtest/gtest.h>

namespace zorva::local {
namespace {
namespace mLXProviderTests {

using core::ZorvaError;
using testing::drain;
using testing::engineRequest;

class MLXProviderTest : public testing::EngineFixture {};

TEST_F(MLXProviderTest, VerifiesAndListsTheCompleteInstalledModels) {
    struct Case {
        std::vector<std::string> installed;
        std::string detail;
    };
    // The store is kept between cases, so the counts add up: nothing, then a, then a with b and c,
    // which makes 3 and not 2. The staged model called partial is in the store throughout and must
    // not be counted or listed.
    const std::vector<Case> cases{
        {{}, "MLX is available. No model is downloaded yet."},
        {{"a"}, "MLX is available. 1 model on this device."},
        {{"b", "c"}, "MLX is available. 3 models on this device."},
    };
    models.stage("partial");
    const auto engine = makeEngine();
    const MLXProvider provider(*engine);
    EXPECT_EQ(provider.kind(), core::ProviderKind::mlx);
    std::vector<std::string> ids;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.detail);
        for (const auto &id : c.installed) {
            models.install(id);
            ids.push_back(id);
        }
        const auto status = provider.verify({});
        EXPECT_TRUE(status.ok);
        EXPECT_EQ(status.detail, c.detail);
        EXPECT_EQ(status.modelCount, static_cast<std::int64_t>(ids.size()));
        EXPECT_FALSE(status.remainingCreditUSD.has_value());
        std::vector<std::string> listed;
        for (const auto &model : provider.listModels({})) {
            listed.push_back(model.ref.modelID);
            EXPECT_EQ(model.ref.provider, core::ProviderKind::mlx);
        }
        EXPECT_EQ(listed, ids);
    }
}

TEST_F(MLXProviderTest, ALoadedModelAddsItsCapabilitiesAndContext) {
    models.install("a");
    models.install("b");
    // The card claims less context than the folder declares.
    auto card = *models.store().card("a");
    // The two lengths must differ for the test to tell their sources apart: 2048 from the card
    // before the load, 4096 once the model is loaded.
    card.contextLength = 2048;
    ModelStore::writeCard(card, models.store().root() / "a" / ".zorva");
    const auto engine = makeEngine();
    const MLXProvider provider(*engine);
    const auto before = provider.listModels({});
    ASSERT_EQ(before.size(), 2u);
    EXPECT_EQ(before[0].capabilities, (std::set{core::Capability::text}));
    EXPECT_EQ(before[0].contextLength, 2048);

    (void)engine->load("a");
    const auto after = provider.listModels({});
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].capabilities, (std::set{core::Capability::text, core::Capability::tools,
                                               core::Capability::reasoning}));
    EXPECT_EQ(after[0].contextLength, 4096);
    // Loading a must leave the entry of b exactly as it was.
    EXPECT_EQ(after[1], before[1]);
}

TEST_F(MLXProviderTest, StreamsOnDeviceRequestsThroughTheEngineAndRefusesOthers) {
    models.install("a");
    const auto engine = makeEngine();
    const MLXProvider provider(*engine);
    auto stream = provider.stream(engineRequest("a"));
    const auto answered = drain(stream);
    ASSERT_FALSE(answered.error.has_value()) << answered.error->message();
    EXPECT_EQ(answered.text(), "Hello world");

    // The model ID is that of an installed model, so the provider kind alone causes the refusal.
    // It arrives as the stream's error, with no events before it, and not as an exception from
    // stream.
    for (const auto kind : {core::ProviderKind::openAI, core::ProviderKind::appleFoundation}) {
        auto request = engineRequest("a");
        request.model = core::ModelRef(kind, "a");
        auto refused = provider.stream(request);
        const auto result = drain(refused);
        EXPECT_TRUE(result.events.empty());
        ASSERT_TRUE(result.error.has_value());
        EXPECT_EQ(result.error->errorCase(), ZorvaError::Case::invalidRequest);
        EXPECT_EQ(result.error->message(), "This request is not for an on-device MLX model.");
    }
}

} // namespace mLXProviderTests
} // namespace
} // namespace zorva::local
