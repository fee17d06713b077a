// A comparison cut off by SIGKILL: this program, started again in its child mode, runs a lane on
// its parent's data folder and reports on a pipe once the lane's partial answer is stored; the
// parent kills it and opens the comparison from the history, which finds the lane stopped with
// that text and repairs its row.
#include "AppModelFixture.hpp"
#include "ScriptedProvider.hpp"
#include "ThisProgramAgain.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaHistoryView.hpp"
#include "ZorvaUI/Arena/ArenaRuns.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"

#include <QTest>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace arenaRestartTests {

using core::ModelRef;
using core::ProviderKind;
using core::StreamEvent;
using persistence::ArenaEntryStatus;
using testing::await;

constexpr const char *childFilter = "ArenaLaneChild.DISABLED_StreamsUntilKilled";
constexpr int deadline = 30000;
const ModelRef contender(ProviderKind::openAI, "alpha");

// Every lane sends its first words and then waits until it is stopped.
core::InferenceOrchestrator::Resolve pausingResolve() {
    return [](const ModelRef &, std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
        return std::make_shared<core::testing::ScriptedProvider>(std::vector<core::testing::Step>{
            StreamEvent::messageStarted({}), StreamEvent::textDelta("Half of "),
            StreamEvent::textDelta("it"), core::testing::WaitForStop{}});
    };
}

class ArenaRestart : public testing::AppModelFixture {
protected:
    ArenaRestart()
        : testing::AppModelFixture(pausingResolve()) {
        LibraryAccess::updateProvider(
            model->library(), contender.provider, [](ProviderState &state) {
                state.hasKey = true;
                state.models = {core::ModelInfo{.ref = contender,
                                                .displayName = "Alpha",
                                                .contextLength = 32'000,
                                                .source = core::MetadataSource::unknown()}};
            });
        model->credentials()->setSecret("key",
                                        core::CredentialAccount::provider(contender.provider));
    }
};

class ArenaLaneChild : public ArenaRestart {
public:
    // The parent's network stand-in serves this process too.
    static void SetUpTestSuite() { testing::useSessionBusAsSystemBus(); }
    static void TearDownTestSuite() {}
};

TEST_F(ArenaLaneChild, DISABLED_StreamsUntilKilled) {
    const auto controller = ArenaController::make(ArenaController::Services{
        .store = model->sharedStore(),
        .library = &model->library(),
        .orchestrator = model->orchestrator(),
        .runs = &model->arenaRuns(),
        .clock = {},
    });
    ASSERT_TRUE(
        await(controller->start("Tell me a story.", "", {}, false, std::nullopt, {contender})));
    const std::string id = controller->state().session->id;
    // The partial answer is written once its interval has passed, while the model pauses.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto entries = persistence::arenaEntries(*store, id);
            return entries.size() == 1 && entries[0].text == "Half of it";
        },
        deadline));
    ASSERT_EQ(::write(testing::childReportDescriptor, "ready\n", 6), 6);
    // The parent ends this; the limit only ends a child whose parent has gone.
    EXPECT_FALSE(QTest::qWaitFor([] { return false; }, 120000));
}

TEST_F(ArenaRestart, AKilledLaneIsStoppedWithItsTextWhenTheComparisonIsOpened) {
    {
        testing::ReportingChild child(
            childFilter, {std::string(testing::inheritedDataHome) + "=" + data.path().string()});
        ASSERT_TRUE(child.started());
        ASSERT_EQ(child.report(), "ready");
        const std::optional<int> status = child.killed();
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status));
    }
    const auto sessions = persistence::arenaSessions(*store, std::nullopt);
    ASSERT_EQ(sessions.size(), 1U);
    const std::string id = sessions.front().id;
    const auto killed = persistence::arenaEntries(*store, id);
    ASSERT_EQ(killed.size(), 1U);
    EXPECT_EQ(killed[0].status, ArenaEntryStatus::streaming);

    ArenaStoredSessionView page(*model, id, {});
    page.show();
    ASSERT_NE(page.controller(), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return page.controller()->state().session && !page.controller()->state().isLoading; },
        deadline));
    const auto &lanes = page.controller()->state().lanes;
    ASSERT_EQ(lanes.size(), 1U);
    EXPECT_EQ(lanes[0].entry.status, ArenaEntryStatus::stopped);
    EXPECT_EQ(lanes[0].entry.text, "Half of it");
    EXPECT_FALSE(lanes[0].isActive);
    EXPECT_FALSE(page.controller()->isRunning());

    // The row is repaired in the store, its text kept.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return persistence::arenaEntries(*store, id)[0].status == ArenaEntryStatus::stopped;
        },
        deadline));
    EXPECT_EQ(persistence::arenaEntries(*store, id)[0].text, "Half of it");
}

} // namespace arenaRestartTests
} // namespace
} // namespace zorva::ui
