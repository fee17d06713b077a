// Where no Secret Service answers: the agents read no web-search key, storing one fails with
// the keyring's error, and a run that would search is refused with its toast.
#include "AppTestSupport.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace agentsNoKeyringTests {

class AgentsNoKeyring : public testing::AppFolder {};

TEST_F(AgentsNoKeyring, NoSearchKeyAndStoringOneFails) {
    auto model = booted();
    ASSERT_TRUE(model);
    AgentsController &controller = AgentsController::shared(*model);
    testing::await(controller.load());
    EXPECT_FALSE(controller.state().hasSearchKey);
    EXPECT_ANY_THROW(testing::await(controller.setSearchKey(std::string("tvly-nowhere"))));
    EXPECT_FALSE(controller.state().hasSearchKey);

    // A model the library can use now, so that the key is the only thing missing.
    core::ModelInfo capable{.ref = agents::testing::testModel,
                            .displayName = "agent-test",
                            .source = core::MetadataSource::unknown()};
    capable.capabilities.insert(core::Capability::tools);
    LibraryAccess::updateProvider(model->library(), core::ProviderKind::openAI,
                                  [&](ProviderState &state) {
                                      state.hasKey = true;
                                      state.error.reset();
                                      state.models = {capable};
                                  });
    EXPECT_FALSE(testing::await(
        controller.start(agents::testing::profileWith({"web_search"}), "Search the web.")));
    ASSERT_TRUE(model->toast());
    EXPECT_EQ(model->toast()->text,
              QStringLiteral("Web search needs a Tavily key. Add it in this agent's settings, or "
                             "turn the tool off."));
}

} // namespace agentsNoKeyringTests
} // namespace
} // namespace zorva::ui
