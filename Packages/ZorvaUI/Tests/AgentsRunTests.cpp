/*
 * Drives agent runs through the real controller, store and approval broker, with a scripted model
 * in place of a provider, and checks both the live state and the stored records. A test loads the
 * controller, starts a run or resumes a planted one, then serves Qt events until a signal shows
 * the state it waits for. The script passed to a fixture's constructor decides what the model does
 * in each turn, so a run's course is fixed before the test body begins. Derived fixtures hold a
 * run open, put a local TLS server behind the web tools, or fill the database while a run waits.
 */
#include "AgentNetworkTestSupport.hpp"
#include "AgentRunTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "LocalHTTPServer.hpp"
#include "ZorvaAgents/AgentModel/AgentCheckpoint.hpp"
#include "ZorvaAgents/Approvals/ApprovalHandler.hpp"
#include "ZorvaAgents/Tests/AgentTestSupport.hpp"
#include "ZorvaPersistence/Agents/AgentStore.hpp"
#include "ZorvaPersistence/Memories/MemoryStore.hpp"
#include "ZorvaPersistence/SQLite/Database.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Agents/AgentApprovalBroker.hpp"
#include "ZorvaUI/Agents/AgentProfileExtras.hpp"
#include "ZorvaUI/Agents/AgentRunSession.hpp"
#include "ZorvaUI/Agents/AgentsController.hpp"

#include <QEventLoop>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace zorva::ui {
namespace {
namespace agentsRunTests {

using agents::testing::answer;
using agents::testing::ScriptedModel;
using core::testing::WaitForStop;
using persistence::AgentRunStatus;
using testing::await;

using Bytes = std::vector<std::uint8_t>;
// The byte type matters as much as the content: the reload test stores one checkpoint as a plain
// string instead, and that one is expected to be dropped.
Bytes bytesOf(const std::string &text) {
    return Bytes(text.begin(), text.end());
}

// The base class is built before `model_`, so `resolve()` still sees the whole script before it is
// moved into the member. Keep that order if the constructor changes.
class AgentsRunTest : public testing::AppModelFixture {
protected:
    // Each run's turns play the next scripts in order.
    explicit AgentsRunTest(ScriptedModel scriptedModel =
                               ScriptedModel(std::vector<agents::testing::Turn>{answer("Done.")}))
        : testing::AppModelFixture(scriptedModel.resolve())
        , model_(std::move(scriptedModel)) {
        testing::offerAgentModel(*model);
    }

    AgentsController &controller() { return AgentsController::shared(*model); }
    agents::AgentProfile tester(std::vector<std::string> tools = {}) {
        return agents::testing::profileWith(std::move(tools));
    }
    // Serves events until the controller's state passes `test`.
    void waitFor(const std::function<bool()> &test) {
        // The condition is tested once before the loop starts, because a state that has already
        // been reached may send no further signal. The timer ends the loop after 30 seconds, so a
        // state that never comes fails the assertion below instead of hanging the test. Both
        // connections use the loop as their context object and so cannot outlive it.
        QEventLoop loop;
        const auto connection = QObject::connect(&controller(), &AgentsController::changed,
                                                 &loop, [&] {
                                                     if (test()) {
                                                         loop.quit();
                                                     }
                                                 });
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
        if (!test()) {
            loop.exec();
        }
        QObject::disconnect(connection);
        ASSERT_TRUE(test());
    }
    // Being without an active session is not enough: the list of runs must also have been reloaded
    // with the finished status, since tests read `recentRuns.front()` right after this. The check
    // for an empty list comes first because `front()` needs an element.
    void waitUntilEnded() {
        waitFor([&] {
            return controller().state().session && !controller().activeSession() &&
                   !controller().state().recentRuns.empty() &&
                   persistence::isFinished(controller().state().recentRuns.front().status);
        });
    }
    std::optional<QString> toastText() const {
        return model->toast() ? std::optional(model->toast()->text) : std::nullopt;
    }
    // Writes a run straight to the store, as if an earlier process had left it there. A run begins
    // as running, so any other status is set in a second step, and the record is read again to
    // return what is really stored. The profile ID need not belong to a saved agent, which is how
    // tests plant runs of deleted ones.
    persistence::AgentRunRecord plantRun(AgentRunStatus status, std::string profileID,
                                         core::Date at = core::now()) {
        auto profile = tester();
        profile.id = std::move(profileID);
        auto run =
            persistence::startAgentRun(*store, storedProfileRecord(profile, at), "Planted", at);
        if (status != AgentRunStatus::running) {
            persistence::setAgentRunStatus(*store, run.id, status, std::nullopt, std::nullopt, at);
        }
        return *persistence::agentRun(*store, run.id);
    }
    // Builds a small checkpoint that can be resumed. Its own `runID` is random and differs from
    // the stored run's ID; what ties the two together is the settings key used by
    // `plantCheckpoint`. Step 1 is the number that the resume notice later shows.
    static agents::AgentCheckpoint checkpointOf(const persistence::AgentRunRecord &run) {
        agents::AgentCheckpoint checkpoint;
        checkpoint.runID = core::UUID::random();
        checkpoint.profileID = run.profileID.value_or("");
        checkpoint.goal = "Planted";
        checkpoint.messages = {core::PromptMessage::user("Planted")};
        checkpoint.step = 1;
        return checkpoint;
    }
    // Takes any bytes, so that tests can also plant damaged or newer checkpoints under a run's
    // key, or one whose run does not exist.
    void plantCheckpoint(const std::string &runID, const Bytes &bytes) {
        persistence::setSetting(*store, AgentRunSession::checkpointKey(runID), bytes);
    }
    // Asks only whether something is stored under the key and does not decode it, so it answers
    // for unreadable checkpoints too.
    bool hasCheckpoint(const std::string &runID) {
        return persistence::detail::settingText(*store, AgentRunSession::checkpointKey(runID)).has_value();
    }

    // Kept for the script's log, on which a test can wait until a model turn is really being held.
    ScriptedModel model_;
};

// A run started from the controller goes through the real orchestrator to its end: the goal is
// stored trimmed, the finish reloads the runs, and another tab gets the outcome's toast.
TEST_F(AgentsRunTest, AStartedRunEndsAndIsListed) {
    await(controller().load());
    model->setTab(AppTab::chat);
    // A goal of nothing but whitespace is refused silently: start gives false and no toast
    // appears.
    EXPECT_FALSE(await(controller().start(tester(), " \n ")));
    EXPECT_EQ(toastText(), std::nullopt);

    ASSERT_TRUE(await(controller().start(tester(), "  Sum it.\n")));
    ASSERT_TRUE(controller().state().session);
    EXPECT_FALSE(controller().state().isStarting);
    waitUntilEnded();
    const auto run = controller().state().recentRuns.front();
    EXPECT_EQ(run.goal, "Sum it.");
    EXPECT_EQ(run.status, AgentRunStatus::completed);
    EXPECT_EQ(run.result, "Done.");
    EXPECT_EQ(controller().state().session->state().finalText, "Done.");
    EXPECT_EQ(toastText(), QStringLiteral("Tester: completed."));
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::success);

    // The ended session stays until it is cleared, or until its run is deleted.
    controller().clearFinishedSession();
    EXPECT_FALSE(controller().state().session);
    // Deleting works here because the run has ended; for a run in progress the same call throws.
    await(controller().deleteRun(run.id));
    EXPECT_TRUE(controller().state().recentRuns.empty());
}

// The refusals before anything is recorded, each with its toast.
TEST_F(AgentsRunTest, StartRefusesWithTheirToasts) {
    await(controller().load());
    EXPECT_FALSE(controller().state().hasSearchKey);
    EXPECT_FALSE(await(controller().start(tester({"web_search"}), "Search.")));
    EXPECT_EQ(toastText(), QStringLiteral("Web search needs a Tavily key. Add it in this agent's "
                                          "settings, or turn the tool off."));
    // The key is trimmed before it is stored, and one that is blank after trimming removes the
    // stored key instead of saving an empty one.
    await(controller().setSearchKey(std::string("  tvly-key \n")));
    EXPECT_TRUE(controller().state().hasSearchKey);
    EXPECT_EQ(model->credentials()->secret(AgentsController::searchKeyAccount), "tvly-key");
    await(controller().setSearchKey(std::string(" \t")));
    EXPECT_FALSE(controller().state().hasSearchKey);
    EXPECT_EQ(model->credentials()->secret(AgentsController::searchKeyAccount), std::nullopt);

    // The second kind of refusal: the profile names a model from another provider. Only the
    // presence of a toast is checked, not its wording.
    auto elsewhere = tester();
    elsewhere.model = core::ModelRef(core::ProviderKind::anthropic, "no-key");
    EXPECT_FALSE(await(controller().start(elsewhere, "Go.")));
    EXPECT_TRUE(toastText());
    // Covers both refusals above: neither may leave a run in the store.
    EXPECT_TRUE(persistence::agentRuns(*store, std::nullopt, std::nullopt).empty());
}

// Its only model turn waits until it is stopped, so a started run stays in progress for as long as
// the test needs and ends through `stop()`.
class AgentsHeldRunTest : public AgentsRunTest {
protected:
    AgentsHeldRunTest()
        : AgentsRunTest(ScriptedModel(
              std::vector<std::vector<core::testing::Step>>{{core::testing::Step(WaitForStop{})}})) {}

    // Listens to the broker instead of the controller, since this is where pending requests
    // change. Otherwise it works like `waitFor`: test first, then serve events for at most 30
    // seconds.
    void waitForPending(const std::string &id) {
        const auto pendingIs = [&] {
            const auto &pending = controller().approvals().state().pending;
            return pending && pending->id == id;
        };
        QEventLoop loop;
        QObject::connect(&controller().approvals(), &AgentApprovalBroker::changed, &loop, [&] {
            if (pendingIs()) {
                loop.quit();
            }
        });
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
        if (!pendingIs()) {
            loop.exec();
        }
        ASSERT_TRUE(pendingIs());
    }
};

// While a run is in progress: a second start is refused, its row cannot be deleted, recovery
// waits for a load without it, and the broker's toast shows on another tab only.
TEST_F(AgentsHeldRunTest, ARunInProgressHoldsWhatWouldDisturbIt) {
    // Stored as running though no session drives it, which is how a run looks after its process
    // has died. Recovery should turn it into a cancelled one, but not while another run is live.
    const auto earlier = plantRun(AgentRunStatus::running, "gone");
    ASSERT_TRUE(await(controller().start(tester(), "Wait.")));
    // Blocks until the scripted turn has reached its wait. Without this the load below could come
    // before the run was truly under way.
    model_.log()->waiting.acquire();
    await(controller().load());
    EXPECT_EQ(persistence::agentRun(*store, earlier.id)->status, AgentRunStatus::running);

    EXPECT_FALSE(await(controller().start(tester(), "Again.")));
    EXPECT_EQ(toastText(),
              QStringLiteral("Another agent is still running. Stop it or wait for it to finish."));
    const std::string live = controller().activeSession()->recordID();
    try {
        await(controller().deleteRun(live));
        // Reached only if the delete did not throw, so a missing refusal fails the test too.
        ADD_FAILURE() << "deleted the live run";
    } catch (const core::ZorvaError &error) {
        EXPECT_EQ(error.message(), "Stop this run before deleting it.");
    }

    // A request on another tab shows the toast; on Agents none.
    model->setTab(AppTab::chat);
    // `requestApproval` blocks its caller until the request is settled, so each request gets a
    // thread of its own while the test's thread goes on serving events.
    const auto ask = [&](std::string id) {
        return std::jthread([handler = controller().approvals().handler(), id] {
            (void)handler->requestApproval(
                agents::ApprovalRequest(id, core::UUID(), "write_file",
                                        agents::ToolRisk::writesUserData, "Save", {}, std::nullopt,
                                        {}),
                {});
        });
    };
    {
        // The `jthread`s join at the end of this block. The run must therefore be stopped inside
        // it: nobody answers the two requests, and the joins would otherwise wait for them. The
        // second request becomes the pending one although the first was never answered.
        auto call = ask("a1");
        waitForPending("a1");
        EXPECT_EQ(toastText(), QStringLiteral("An agent is waiting for your approval in Agents."));
        // Clears the toast of the first request, so that finding none after the second shows that
        // no new one was made.
        model->setToast(std::nullopt);
        model->setTab(AppTab::agents);
        auto second = ask("a2");
        waitForPending("a2");
        EXPECT_EQ(toastText(), std::nullopt);
        // The run's end releases what still waits.
        controller().activeSession()->stop();
        waitUntilEnded();
        EXPECT_FALSE(controller().approvals().state().pending);
    }
    EXPECT_EQ(controller().state().session->state().outcome, agents::AgentRunStatus::stopped());

    // With no run in progress, this load does the recovery that the earlier one put off, and the
    // planted run becomes cancelled.
    await(controller().load());
    EXPECT_EQ(persistence::agentRun(*store, earlier.id)->status, AgentRunStatus::cancelled);
    EXPECT_EQ(persistence::agentRun(*store, live)->status, AgentRunStatus::cancelled);
}

// Plants six runs and seven checkpoints, each with a different reason to be listed, kept or
// removed. Listed are the valid one and the one whose agent is gone; kept but not listed is the
// one with a later version; removed are the cut-off one, the one stored as a string, the one of a
// completed run and the one without a run.
TEST_F(AgentsRunTest, ReloadListsOnlyCheckpointsThatCanResume) {
    await(controller().load());
    auto profile = tester();
    await(controller().save(profile));
    const auto t0 = core::now();
    const auto valid = plantRun(AgentRunStatus::cancelled, profile.id, t0);
    const auto sameTime = plantRun(AgentRunStatus::cancelled, "deleted-agent", t0);
    const auto damaged = plantRun(AgentRunStatus::cancelled, profile.id);
    const auto notData = plantRun(AgentRunStatus::cancelled, profile.id);
    const auto newer = plantRun(AgentRunStatus::cancelled, profile.id);
    const auto completed = plantRun(AgentRunStatus::completed, profile.id);
    plantCheckpoint(valid.id, bytesOf(checkpointOf(valid).encoded()));
    plantCheckpoint(sameTime.id, bytesOf(checkpointOf(sameTime).encoded()));
    // The first 30 characters of the encoding are an unfinished JSON object, which cannot be
    // parsed.
    plantCheckpoint(damaged.id, bytesOf(checkpointOf(damaged).encoded().substr(0, 30)));
    // The content is a good checkpoint, but it is stored as a string and not as bytes, so only the
    // kind of value is wrong.
    persistence::setSetting(*store, AgentRunSession::checkpointKey(notData.id),
                            checkpointOf(notData).encoded());
    // Changes the version and nothing else, so that the version alone decides what happens to this
    // checkpoint.
    auto later = *core::JSONValue::parse(checkpointOf(newer).encoded());
    later.set("version", 2);
    plantCheckpoint(newer.id, bytesOf(later.serialized()));
    plantCheckpoint(completed.id, bytesOf(checkpointOf(completed).encoded()));
    plantCheckpoint("no-such-run", bytesOf(checkpointOf(valid).encoded()));

    await(controller().reloadRuns());
    const auto &resumable = controller().state().resumable;
    ASSERT_EQ(resumable.size(), 2U);
    // Equal start times keep the order of their keys.
    const bool validFirst = AgentRunSession::checkpointKey(valid.id) <
                            AgentRunSession::checkpointKey(sameTime.id);
    // Both listed runs started at `t0`, so their keys decide the order. If the key of `valid` is
    // the smaller one, it stands at index 0 and the deleted agent's run at index 1; otherwise the
    // two swap.
    EXPECT_EQ(resumable[validFirst ? 0 : 1].id(), valid.id);
    EXPECT_EQ(resumable[validFirst ? 0 : 1].profile->id, profile.id);
    // A missing agent does not hide the run: it is listed with no profile, so that it can still be
    // discarded.
    EXPECT_FALSE(resumable[validFirst ? 1 : 0].profile);
    EXPECT_TRUE(hasCheckpoint(valid.id));
    // A newer build's checkpoint is kept for it; the rest are gone.
    EXPECT_TRUE(hasCheckpoint(newer.id));
    for (const auto &id : {damaged.id, notData.id, completed.id, std::string("no-such-run")}) {
        EXPECT_FALSE(hasCheckpoint(id)) << id;
    }
    // All six planted runs remain. Removing a checkpoint leaves its run alone, and the checkpoint
    // without a run adds none.
    EXPECT_EQ(controller().state().recentRuns.size(), 6U);

    // A deleted agent's run cannot continue; a discarded one leaves the list, its run stays.
    const auto orphan = resumable[validFirst ? 1 : 0];
    // `orphan` is a copy because `resumable` refers to the controller's own list, which the
    // discard below changes.
    EXPECT_FALSE(await(controller().resume(orphan)));
    EXPECT_EQ(toastText(), QStringLiteral("This agent was deleted, so its run cannot continue."));
    await(controller().discard(orphan));
    EXPECT_EQ(controller().state().resumable.size(), 1U);
    EXPECT_FALSE(hasCheckpoint(sameTime.id));
    EXPECT_TRUE(persistence::agentRun(*store, sameTime.id));
}

// An interrupted run resumes from its checkpoint to its end, and its checkpoint goes.
TEST_F(AgentsRunTest, AnInterruptedRunResumesToItsEnd) {
    await(controller().load());
    auto profile = tester();
    // The agent has to be saved before the reload, or the run would be listed without a profile
    // and could not resume.
    await(controller().save(profile));
    const auto run = plantRun(AgentRunStatus::cancelled, profile.id);
    plantCheckpoint(run.id, bytesOf(checkpointOf(run).encoded()));
    await(controller().reloadRuns());
    ASSERT_EQ(controller().state().resumable.size(), 1U);

    ASSERT_TRUE(await(controller().resume(controller().state().resumable.front())));
    // The run leaves the list as soon as it resumes, not only when it ends, so it cannot be
    // offered twice.
    EXPECT_TRUE(controller().state().resumable.empty());
    EXPECT_TRUE(controller().state().session->isResumed());
    waitUntilEnded();
    const auto &session = *controller().state().session;
    // The 20 characters compared are exactly "Resumed after step 1"; the rest of the notice is
    // left open. It must be the first item in the timeline.
    EXPECT_EQ(std::get<AgentTimelineItem::Notice>(session.state().items.front().content)
                  .text.substr(0, 20),
              "Resumed after step 1");
    EXPECT_EQ(persistence::agentRun(*store, run.id)->status, AgentRunStatus::completed);
    EXPECT_FALSE(hasCheckpoint(run.id));
    EXPECT_TRUE(controller().state().resumable.empty());
}

// The web tools inside a run, against the test's TLS server through the web-services seam: a
// pre-approved page and an approved search reach it; without the allowance for 127.0.0.1 both
// are refused before anything is sent, and the run still ends.
struct WebCase {
    // Also serves as the suffix of the test's name, where GoogleTest expects letters and digits
    // and no two cases alike.
    const char *name;
    bool allowsLoopbackServer;
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside `WebCase`.
// Failures then show the case's name instead of its raw bytes.
void PrintTo(const WebCase &c, std::ostream *os) {
    *os << c.name;
}

// The page and the search service, serving before the model's script names their address.
struct WebStandIn {
    // Routes are added before the server starts, and the port is known once it has. The handlers
    // only count and record; the test does the checking on its own thread.
    WebStandIn() {
        server.routes().Get("/tides", [this](const httplib::Request &, httplib::Response &res) {
            ++pages;
            res.set_content("<html><title>Tides</title><p>High water at 06:12.</p></html>",
                            "text/html");
        });
        server.routes().Post("/search", [this](const httplib::Request &request,
                                               httplib::Response &res) {
            ++searches;
            authorized = request.get_header_value("Authorization") == "Bearer tvly-key";
            res.set_content(R"({"results":[{"title":"Tide tables","url":"https://tides.example/",)"
                            R"("content":"Tables for the harbour."}]})",
                            "application/json");
        });
        server.start();
    }
    [[nodiscard]] std::string host() const {
        return "www.example.com:" + std::to_string(server.port());
    }

    testsupport::LocalHTTPServer server{testsupport::LocalHTTPServer::Security::tls};
    // These three are atomic because the server's threads write them while the test's thread reads
    // them.
    std::atomic<int> pages = 0;
    std::atomic<int> searches = 0;
    std::atomic<bool> authorized = false;
};

// `WebStandIn` must stay the first base: bases are built in order, and the script passed to
// `AgentsRunTest` already needs `host()` with the real port. In reverse order at the end, the app
// model goes before the server does.
class AgentsWebRunTest : private WebStandIn,
                         public AgentsRunTest,
                         public ::testing::WithParamInterface<WebCase> {
protected:
    // The turns play in order whatever the tools return, so the run reaches its answer even when
    // both calls are refused.
    AgentsWebRunTest()
        : AgentsRunTest(ScriptedModel(std::vector<agents::testing::Turn>{
              agents::testing::calling({agents::testing::call(
                  "f1", "web_fetch",
                  core::JSONValue::object({{"url", "https://" + host() + "/tides"}}))}),
              agents::testing::calling({agents::testing::call(
                  "s1", "web_search", core::JSONValue::object({{"query", "tides"}}))}),
              answer("High water at 06:12.")})) {}

    // Call it only after `waitUntilEnded`, as it reads the front of the run list. It gives the
    // first call of the tool, or nothing if the trail has none.
    [[nodiscard]] std::optional<core::JSONValue> output(const std::string &tool) const {
        const auto steps =
            persistence::agentSteps(*store, controller().state().recentRuns.front().id);
        const auto call = std::ranges::find_if(steps, [&](const auto &step) {
            return step.kind == persistence::AgentStepKind::toolCall && step.toolName == tool;
        });
        return call == steps.end() ? std::nullopt : call->output();
    }
    [[nodiscard]] AgentsController &controller() const { return AgentsController::shared(*model); }
    using WebStandIn::authorized;
    using WebStandIn::host;
    using WebStandIn::pages;
    using WebStandIn::searches;
    using WebStandIn::server;
};

TEST_P(AgentsWebRunTest, FetchAndSearchGoThroughTheWebServicesSeam) {
    const bool allowed = GetParam().allowsLoopbackServer;
    // Set before the load and the start, so that the run's tools are built on this network. Only
    // `allowed` differs between the two cases; the name table and the port policy are the same.
    controller().setWebOptions(
        {.searchHost = host(),
         .network = testing::tableNetwork({{"www.example.com", {"127.0.0.1"}}}, allowed),
         .webPolicy = agents::WebHostPolicy{{server.port()}}});
    await(controller().load());
    await(controller().setSearchKey(std::string("tvly-key")));
    // The search asks once; the page's host is approved with the agent.
    int asked = 0;
    // Answers from inside the signal, so the run goes on without the test stepping in. Changes
    // that leave nothing pending are passed over, which makes `asked` a count of requests.
    QObject::connect(&controller().approvals(), &AgentApprovalBroker::changed, [&] {
        const auto &pending = controller().approvals().state().pending;
        if (pending) {
            ++asked;
            EXPECT_EQ(pending->toolName, "web_search");
            controller().approvals().resolve(agents::ApprovalDecision::allowOnce(), pending->id);
        }
    });
    auto profile = tester({"web_fetch", "web_search"});
    profile.preApprovedWebHosts = {"www.example.com"};
    ASSERT_TRUE(await(controller().start(profile, "When is high water?")));
    waitUntilEnded();

    EXPECT_EQ(controller().state().recentRuns.front().status, AgentRunStatus::completed);
    // Holds in both cases: the user is asked about the search even when the network then refuses
    // it, and the approval does not lift that refusal.
    EXPECT_EQ(asked, 1);
    const auto fetched = output("web_fetch");
    const auto searched = output("web_search");
    ASSERT_TRUE(fetched && searched);
    const auto text = [](const core::JSONValue &result) { return *result["text"]->stringValue(); };
    // With the allowance `isError` must be false, without it true. The tool's text is printed on a
    // mismatch because it says why the call failed.
    EXPECT_EQ(*(*fetched)["isError"]->boolValue(), !allowed) << text(*fetched);
    EXPECT_EQ(*(*searched)["isError"]->boolValue(), !allowed) << text(*searched);
    if (allowed) {
        EXPECT_NE(text(*fetched).find("High water at 06:12."), std::string::npos);
        EXPECT_NE(text(*searched).find("Tide tables"), std::string::npos);
        EXPECT_TRUE(authorized);
    }
    // The counts show where a refusal happens: zero means that no request reached the server,
    // which an error in the tool's result alone would not prove.
    EXPECT_EQ(pages, allowed ? 1 : 0);
    EXPECT_EQ(searches, allowed ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(Network, AgentsWebRunTest,
                         ::testing::Values(WebCase{"loopbackAllowed", true},
                                           WebCase{"loopbackRefused", false}),
                         [](const ::testing::TestParamInfo<WebCase> &c) {
                             return std::string(c.param.name);
                         });

// A store file filled to its page limit. Before a start, the run cannot be recorded and the
// start says so; during a run (filled while an approval waits), every write that needs room is
// refused: the session reports it in `auditError`, the tool's result says what its own write
// did, the run still ends once, and what was stored before is intact once there is room again.
const std::string longAnswer(6000, 'a');

// The answer is 6000 characters long so that storing it takes new pages, which a full store cannot
// give. A short one might still fit into space left in a page already in use.
class AgentsFullStoreTest : public AgentsRunTest {
protected:
    AgentsFullStoreTest()
        : AgentsRunTest(ScriptedModel(std::vector<agents::testing::Turn>{
              agents::testing::calling({agents::testing::call(
                  "r1", "remember",
                  core::JSONValue::object({{"text", "The harbour closes at dusk."}}))}),
              answer(longAnswer)})) {}

    // Caps the file at its present size, then takes every free page, largest pieces first.
    void fill() {
        // SQLite does not lower `max_page_count` below the present size, so asking for 1 caps the
        // file where it stands. The table is created first, as it may need a page itself. The
        // limit belongs to the connection and is not saved in the file.
        store->write([](persistence::Database &db) {
            db.execute("CREATE TABLE filler(b BLOB)");
            db.execute("PRAGMA max_page_count = 1");
        });
        // Each size is inserted until SQLite refuses it, then the next smaller one takes what was
        // left over: 1 MiB pieces first, then 64 KiB, 4 KiB, 512 and 64 bytes, and at last single
        // bytes. Each row has its own write, so a refusal ends one size and the rows before it
        // stay.
        for (const int size : {1 << 20, 1 << 16, 1 << 12, 1 << 9, 1 << 6, 1}) {
            for (;;) {
                try {
                    store->write([&](persistence::Database &db) {
                        db.execute("INSERT INTO filler VALUES (zeroblob(" + std::to_string(size) +
                                   "))");
                    });
                } catch (const std::exception &) {
                    break;
                }
            }
        }
    }
    // Undoes both parts of `fill()`, the cap and the rows. It needs a `fill()` before it, since
    // dropping a table that does not exist is an error.
    void makeRoom() {
        store->write([](persistence::Database &db) {
            db.execute("PRAGMA max_page_count = 1073741823");
            db.execute("DROP TABLE filler");
        });
    }
    // SQLite answers with the single row "ok" for a sound file and with descriptions of problems
    // otherwise, so comparing the first value is enough.
    [[nodiscard]] std::string integrity() const {
        return store->read([](persistence::Database &db) {
            return db.fetchValue<std::string>("PRAGMA integrity_check").value_or("");
        });
    }
};

TEST_F(AgentsFullStoreTest, AFullStoreRefusesTheStart) {
    await(controller().load());
    fill();
    // The goal alone needs more room than a page has.
    EXPECT_FALSE(await(controller().start(tester(), std::string(10'000, 'g'))));
    ASSERT_TRUE(toastText());
    EXPECT_TRUE(toastText()->contains(QStringLiteral("full"))) << toastText()->toStdString();
    // The failed start must also reset its own state, or the controller would look busy from then
    // on.
    EXPECT_FALSE(controller().state().isStarting);
    EXPECT_FALSE(controller().state().session);
    makeRoom();
    EXPECT_TRUE(persistence::agentRuns(*store, std::nullopt, std::nullopt).empty());
    EXPECT_EQ(integrity(), "ok");
}

TEST_F(AgentsFullStoreTest, ARunGoesOnWhenTheStoreFillsAndLosesNothingStored) {
    await(controller().load());
    ASSERT_TRUE(await(controller().start(tester({"remember"}), "Keep the closing time.")));
    // Both the broker and the session show the wait, its approval request step stored.
    AgentRunSession &live = *controller().activeSession();
    // Requires both signs, because the store may be filled only once the request's step is stored;
    // that step then belongs to `before`.
    const auto waiting = [&] {
        const auto &items = live.state().items;
        return controller().approvals().state().pending.has_value() &&
               std::ranges::any_of(items, [](const auto &item) {
                   const auto *tool = std::get_if<AgentToolActivity>(&item.content);
                   return tool != nullptr &&
                          tool->state == AgentToolActivity::State::awaitingApproval;
               });
    };
    {
        QEventLoop loop;
        const auto check = [&] {
            if (waiting()) {
                loop.quit();
            }
        };
        // Either object may be the last to change, so both signals run the same check.
        QObject::connect(&controller().approvals(), &AgentApprovalBroker::changed, &loop, check);
        QObject::connect(&live, &AgentRunSession::changed, &loop, check);
        QTimer::singleShot(std::chrono::seconds(30), &loop, &QEventLoop::quit);
        if (!waiting()) {
            loop.exec();
        }
        ASSERT_TRUE(waiting());
    }
    // Copied now, because `activeSession()` is null once the run has ended.
    const std::string runID = controller().activeSession()->recordID();
    const auto before = persistence::agentSteps(*store, runID);
    ASSERT_FALSE(before.empty());
    fill();
    controller().approvals().resolve(agents::ApprovalDecision::allowOnce());
    // `waitUntilEnded` would not do here: it waits for a finished status in the stored runs, and
    // the full store refuses the write that would set it.
    waitFor([&] { return controller().state().session && !controller().activeSession(); });

    const auto &session = *controller().state().session;
    // The session's outcome lives in memory and is completed, while the stored run checked further
    // down is not. The two may differ only because the audit writes failed, which `auditError`
    // reports.
    EXPECT_EQ(session.state().outcome, agents::AgentRunStatus::completed());
    EXPECT_EQ(session.state().finalText, longAnswer);
    ASSERT_TRUE(session.state().auditError);
    EXPECT_TRUE(session.state().auditError->starts_with(AgentRunSession::auditErrorPrefix));
    EXPECT_NE(session.state().auditError->find("full"), std::string::npos)
        << *session.state().auditError;
    const auto tool = std::ranges::find_if(session.state().items, [](const auto &item) {
        return std::holds_alternative<AgentToolActivity>(item.content);
    });
    ASSERT_NE(tool, session.state().items.end());
    const auto &activity = std::get<AgentToolActivity>(tool->content);
    EXPECT_EQ(activity.state, AgentToolActivity::State::finished);

    makeRoom();
    EXPECT_EQ(integrity(), "ok");
    // The answer could not be stored, so the run is not stored as completed; every step stored
    // before the store filled is still there.
    const auto run = *persistence::agentRun(*store, runID);
    EXPECT_NE(run.status, AgentRunStatus::completed);
    EXPECT_EQ(run.result, std::nullopt);
    const auto after = persistence::agentSteps(*store, runID);
    // Looks up each earlier step by ID and compares its kind and text. Further steps may have been
    // added if they still fitted, so the two lists need not be equal.
    for (const auto &step : before) {
        EXPECT_TRUE(std::ranges::any_of(after, [&](const auto &kept) {
            return kept.id == step.id && kept.kind == step.kind && kept.text == step.text;
        })) << step.text;
    }
    // The tool said what its own write did.
    EXPECT_EQ(persistence::memories(*store, persistence::EnabledOnly::no).empty(), activity.isError)
        << activity.output.value_or("");
}

} // namespace agentsRunTests
} // namespace
} // namespace zorva::ui
