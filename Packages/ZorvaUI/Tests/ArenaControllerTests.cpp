/*
 * Checks the arena, in which several models answer one prompt side by side, and compares what the
 * controller shows with the rows the store keeps. Many tests queue a script for each model, start
 * a run, hold its lanes at a gate so that the moment to examine stands still, act on the
 * controller and then release the gate. Waiting is done by running the event loop until a
 * condition holds. Rows reach the store apart from what is shown, so several tests settle before
 * they read them back.
 */
#include "ArenaTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"
#include "ZorvaUI/Arena/ArenaPreflight.hpp"
#include "ZorvaUI/Arena/ArenaStream.hpp"
#include "ZorvaUI/Shared/StreamThrottle.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace zorva::ui::testing {
namespace {
namespace arenaControllerTests {

// Gives the shared fixture a name of its own, under which these tests are listed.
class ArenaControllerTest : public ArenaTest {};

using namespace std::chrono_literals;
using core::ModelRef;
using core::ProviderKind;
using core::StreamEvent;
using core::ZorvaError;
using persistence::ArenaEntryStatus;

// The ids of these refs are also the names under which the tests queue scripts.
const ModelRef alpha(ProviderKind::openAI, "alpha");
const ModelRef beta(ProviderKind::openAI, "beta");
const ModelRef gamma(ProviderKind::openAI, "gamma");

// Dollars for a million tokens, kept round so that amounts are easy to check: 8,000 output tokens
// cost 2 x 8,000 / 1,000,000 = 0.016.
const core::Pricing prices{.inputPerMTok = 1, .outputPerMTok = 2, .asOf = "2025-01-01"};

// Reads all usage rows and drops those that other parts of the application or other comparisons
// wrote, so a count is about this session alone.
std::vector<persistence::UsageRecord> arenaUsage(const persistence::ZorvaStore &store,
                                                 const std::string &sessionID) {
    auto rows = persistence::usageRecords(store, std::nullopt, std::nullopt, std::nullopt);
    std::erase_if(rows, [&](const persistence::UsageRecord &row) {
        return row.origin != persistence::UsageOrigin::arena || row.originID != sessionID;
    });
    return rows;
}

// Searches by model because a lane's place in the list need not follow the order the models were
// given in. The result refers into the controller's state, so it must not be kept across a new
// start.
const ArenaLane &laneOf(const ArenaController &controller, const ModelRef &model) {
    const auto &lanes = controller.state().lanes;
    const auto found = std::find_if(lanes.begin(), lanes.end(), [&](const ArenaLane &lane) {
        return lane.entry.model == model;
    });
    if (found == lanes.end()) {
        ADD_FAILURE() << "no lane for " << model.modelID;
        // Static, so that the reference returned after a failed search stays valid and the test
        // can go on.
        static const ArenaLane none;
        return none;
    }
    return *found;
}

// Returns a copy read afresh from the store. When the row is missing it reports that and gives an
// empty entry, so the caller's comparison fails too instead of crashing.
persistence::ArenaEntryRecord storedEntry(const persistence::ZorvaStore &store,
                                          const std::string &sessionID,
                                          const std::string &entryID) {
    for (auto &entry : persistence::arenaEntries(store, sessionID)) {
        if (entry.id == entryID) {
            return entry;
        }
    }
    ADD_FAILURE() << "no stored entry " << entryID;
    return {};
}

TEST(ArenaControllerTitle, FirstNonEmptyLineCutByCharacters) {
    const std::string sixty(60, 'x');
    // Each of these characters is two code points and three bytes. Counting code points or bytes
    // would cut in another place, or in the middle of a character.
    std::string accented;
    for (int i = 0; i < 61; ++i) {
        accented += "e\u0301";
    }
    std::string accentedCut;
    for (int i = 0; i < 57; ++i) {
        accentedCut += "e\u0301";
    }
    struct Case {
        std::string prompt;
        std::string title;
    };
    // Up to 60 characters stay whole; 61 become the first 57 and an ellipsis. A line of spaces
    // counts as the first non-empty line and is trimmed afterwards, so it gives an empty title
    // even though text follows on the next line.
    const Case cases[] = {
        {"", ""},
        {"\n\n\r\n\u2028", ""},
        {"   \nThe second line", ""},
        {"\r\n\vReal start\nrest", "Real start"},
        {" \t Hello there \t\nmore", "Hello there"},
        {"one\u2029two", "one"},
        {"one\u0085two", "one"},
        {sixty, sixty},
        {sixty + "y", std::string(57, 'x') + "\u2026"},
        {accented, accentedCut + "\u2026"},
        {"<b>bold</b> & more", "<b>bold</b> & more"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(ArenaController::title(c.prompt), c.title) << c.prompt;
    }
    // 57 characters and the ellipsis make 58, counted as characters and not as bytes.
    EXPECT_EQ(core::text::characterCount(ArenaController::title(sixty + "y")), 58U);
}

TEST(ArenaControllerFusion, CharacterLimitFollowsTheWindow) {
    // The pairs fit three characters for each token beyond 1,800, kept between 4,000 and 48,000:
    // 8,192 gives 6,392 x 3 = 19,176, while 3,000 gives only 3,600 and is raised to 4,000. 17,800
    // is the first window to reach the upper bound, with 16,000 x 3.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {32'000, 48'000},
        {8'192, 19'176},
        {4'096, 6'888},
        {3'000, 4'000},
        {200'000, 48'000},
        {17'800, 48'000},
        {0, 4'000},
        {-5, 4'000},
        // Windows near the 64-bit limits, as a listing may state them.
        {std::numeric_limits<std::int64_t>::max(), 48'000},
        {std::numeric_limits<std::int64_t>::max() / 3 + 1'800, 48'000},
        {std::numeric_limits<std::int64_t>::min(), 4'000},
        {std::numeric_limits<std::int64_t>::min() + 1'000, 4'000}};
    // For the largest window the product would overflow, and for the smallest the subtraction
    // would, so both have to end at a bound without that arithmetic being done.
    for (const auto &[window, limit] : cases) {
        EXPECT_EQ(ArenaController::fusionCharacterLimit(window), limit) << window;
    }
}

TEST(ArenaStreamThrottle, ArenaAndSynthesisIntervals) {
    const auto t0 = core::dates::fromSecondsSinceReferenceDate(0);
    // The first question is answered yes at once; after that the interval must be exceeded, not
    // just reached. A write is not due at 600 ms but is at 601, and a refresh not at 40 ms but at
    // 41.
    StreamThrottle lane(ArenaController::liveInterval, ArenaController::writeInterval);
    EXPECT_TRUE(lane.writeDue(t0, 3, 0));
    EXPECT_FALSE(lane.writeDue(t0 + 600ms, 6, 0));
    EXPECT_TRUE(lane.writeDue(t0 + 601ms, 6, 0));
    EXPECT_TRUE(lane.refreshDue(t0));
    EXPECT_FALSE(lane.refreshDue(t0 + 40ms));
    EXPECT_TRUE(lane.refreshDue(t0 + 41ms));
    // The synthesis is only asked about refreshes here; the longest possible write interval keeps
    // writes out of the picture.
    StreamThrottle synthesis(ArenaController::fusionInterval, std::chrono::microseconds::max());
    EXPECT_TRUE(synthesis.refreshDue(t0));
    EXPECT_FALSE(synthesis.refreshDue(t0 + 50ms));
    EXPECT_TRUE(synthesis.refreshDue(t0 + 51ms));
}

// Text held back by the live interval is shown once the interval passes, though the model has
// paused and no delta comes.
TEST_F(ArenaControllerTest, StreamShowsHeldTextWhileTheModelPauses) {
    // Holds the stream after "b" and is released only once "ab" has been shown. If held text
    // waited for the next delta, neither would ever come and the stream could not end.
    auto gate = std::make_shared<ArenaGate>();
    scripts->add("alpha", {StreamEvent::textDelta("a"), StreamEvent::textDelta("b"), gate,
                           StreamEvent::messageCompleted(core::StopReason::endOfTurn)});
    // Guards both lists, because the sink may be called from a thread other than the test's own.
    std::mutex mutex;
    std::vector<std::string> shown;
    std::vector<std::string> saved;
    const ArenaStreamSink sink{
        .show =
            [&](const std::string &text, std::optional<double>) {
                const std::lock_guard lock(mutex);
                shown.push_back(text);
                if (text == "ab") {
                    gate->release();
                }
            },
        .save =
            [&](const std::string &text) {
                const std::lock_guard lock(mutex);
                saved.push_back(text);
            },
        .identify = {},
    };
    const std::function<core::Date()> clock = [] { return core::now(); };
    // Returns only when the stream has ended, so the lists can be read afterwards without the
    // lock.
    const auto outcome = streamArena(orchestrator(),
                                     core::GenerationRequest{.model = alpha,
                                                             .system = {},
                                                             .messages = {},
                                                             .parameters = {},
                                                             .tools = {},
                                                             .routing = {},
                                                             .sessionKey = {}},
                                     clock, StreamThrottle(40ms, 600ms), sink, {});
    EXPECT_EQ(outcome.text, "ab");
    EXPECT_EQ(outcome.stopReason, core::StopReason::endOfTurn);
    ASSERT_FALSE(shown.empty());
    // The first delta is shown at once and the second falls inside the 40 ms interval, so they
    // appear as two steps.
    EXPECT_EQ(shown.front(), "a");
    EXPECT_EQ(shown.back(), "ab");
    // The first delta is written at once; the rest was due only after 0.6 s of pause.
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved.front(), "a");
}

TEST_F(ArenaControllerTest, PreflightRowsAndTotals) {
    // With no models there is nothing to estimate, and the totals are zero instead of unknown.
    const auto empty = ArenaPreflight::make("Hi", "", {}, {}, *library);
    EXPECT_TRUE(empty.rows.empty());
    EXPECT_EQ(empty.knownUpperBoundUSD(), 0);
    EXPECT_EQ(empty.pricedCount(), 0);
    EXPECT_EQ(empty.unknownCount(), 0);

    // Only this model gets a key and a listing with prices; the other three each lack something
    // different.
    keyed(ProviderKind::openAI, {arenaModel(ProviderKind::openAI, "alpha", 8'192, prices, 8'000)});
    const ModelRef mystery(ProviderKind::openAI, "mystery-model");
    const ModelRef tiny(ProviderKind::mlx, "tiny-local");
    const ModelRef keyless(ProviderKind::anthropic, "keyless");
    const auto preflight =
        ArenaPreflight::make("Say hi", " \n ", {}, {alpha, mystery, tiny, keyless}, *library);
    ASSERT_EQ(preflight.rows.size(), 4U);
    const auto &priced = preflight.rows[0];
    const auto &unknown = preflight.rows[1];
    const auto &local = preflight.rows[2];
    const auto &missing = preflight.rows[3];
    EXPECT_EQ(priced.id(), alpha.id());
    // Spaces and line ends of a system text add nothing.
    EXPECT_EQ(priced.inputTokens,
              ArenaPreflight::make("Say hi", "", {}, {alpha}, *library).rows[0].inputTokens);
    EXPECT_EQ(priced.outputCap, 8'000);
    EXPECT_TRUE(priced.fits);
    EXPECT_EQ(priced.estimate.basis, core::CostEstimate::Basis::estimatedFromText);
    ASSERT_TRUE(priced.estimate.amountUSD);
    // The upper bound assumes that the answer uses its whole cap. A prompt of 10 tokens, for
    // instance, would give (1 x 10 + 2 x 8,000) / 1,000,000 = 0.01601 dollars.
    EXPECT_DOUBLE_EQ(*priced.estimate.amountUSD,
                     (1.0 * static_cast<double>(priced.inputTokens) + 2.0 * 8'000) / 1e6);
    EXPECT_FALSE(priced.unavailable);

    // Nothing is known about this model, so the row goes without its details, takes 1,024 as the
    // output cap and leaves the cost open instead of calling it zero.
    EXPECT_FALSE(unknown.info);
    EXPECT_TRUE(unknown.notes.empty());
    EXPECT_EQ(unknown.outputCap, 1'024);
    EXPECT_EQ(unknown.estimate.basis, core::CostEstimate::Basis::unavailable);

    // The model is not installed, yet the row still says it would run on the device; only the
    // unavailable field tells that it cannot run now.
    EXPECT_EQ(local.estimate.basis, core::CostEstimate::Basis::onDevice);
    EXPECT_TRUE(local.fits);
    ASSERT_TRUE(local.unavailable);

    ASSERT_TRUE(missing.unavailable);
    EXPECT_EQ(missing.unavailable->errorCase(), ZorvaError::Case::missingCredential);
    EXPECT_EQ(missing.estimate.basis, core::CostEstimate::Basis::unavailable);

    // The total adds up known amounts only, so rows without a price are counted separately and not
    // taken as free.
    EXPECT_DOUBLE_EQ(preflight.knownUpperBoundUSD(), *priced.estimate.amountUSD);
    EXPECT_EQ(preflight.pricedCount(), 1);
    // These are the unknown model and the one without a key. The local row belongs to neither
    // count, which is why 1 and 2 do not add up to the four rows.
    EXPECT_EQ(preflight.unknownCount(), 2);
}

// Every lane streams at the same time (each waits until all have arrived), and each ends with
// the row, usage and cost of what it received; one failing mid-text fails alone with its text.
TEST_F(ArenaControllerTest, LanesStreamAtOnceAndStoreWhatEachReceived) {
    keyed(ProviderKind::openAI,
          {arenaModel(ProviderKind::openAI, "alpha", 32'000, prices),
           arenaModel(ProviderKind::openAI, "beta"), arenaModel(ProviderKind::openAI, "gamma")});
    // Lets nobody through until three have arrived. Lanes that ran one after another would never
    // all be there, and allMet would stay false.
    auto meeting = std::make_shared<ArenaMeeting>(3);
    // Puts the meeting after the first step, so each lane has begun its stream before it waits.
    // The steps passed in must not be empty.
    auto script = [&](std::vector<ArenaStep> steps) {
        steps.insert(steps.begin() + 1, meeting);
        return steps;
    };
    scripts->add("alpha", script(answer({"Hel", "lo"}, core::TokenUsage(10, 4), "alpha-0601")));
    scripts->add("beta", script(answer({"Bon", "jour"}, core::TokenUsage(8, 2))));
    // Ends in an error after some text, without a usage event, to show that a failure keeps the
    // text and leaves the other two lanes alone.
    scripts->add("gamma", script({StreamEvent::messageStarted({}), StreamEvent::textDelta("half"),
                                  StreamEvent::error(ZorvaError::server(500, "broke"))}));
    auto controller = makeController();
    int laneSignals = 0;
    // The index is checked only for changes of a lane, the one kind of change for which this test
    // relies on it.
    QObject::connect(controller.get(), &ArenaController::changed, [&](ArenaChange what, int lane) {
        if (what == ArenaChange::lane) {
            EXPECT_GE(lane, 0);
            ++laneSignals;
        }
    });
    ASSERT_TRUE(startAndFinish(*controller, {alpha, beta, gamma}));
    EXPECT_TRUE(meeting->allMet);
    // More than one signal for each of the three lanes on the whole, so progress was reported and
    // not just the endings.
    EXPECT_GT(laneSignals, 3);
    const auto &state = controller->state();
    ASSERT_TRUE(state.session);
    EXPECT_EQ(state.session->title, "Say hi");
    ASSERT_EQ(state.lanes.size(), 3U);
    EXPECT_EQ(state.lanes[0].entry.model, alpha);
    EXPECT_TRUE(state.revealed);

    const auto &a = laneOf(*controller, alpha);
    EXPECT_EQ(a.entry.status, ArenaEntryStatus::complete);
    EXPECT_EQ(a.entry.text, "Hello");
    EXPECT_EQ(a.entry.reportedModel, "alpha-0601");
    EXPECT_EQ(a.entry.servedBy, "test");
    EXPECT_TRUE(a.entry.timeToFirstToken);
    EXPECT_TRUE(a.entry.totalTime);
    ASSERT_TRUE(a.entry.cost);
    EXPECT_EQ(a.entry.cost->basis, core::CostEstimate::Basis::estimatedFromUsage);
    // The live text exists only while a lane streams; at the end the whole answer is in the entry
    // and this is emptied.
    EXPECT_TRUE(a.liveText.empty());
    EXPECT_FALSE(a.isActive);
    EXPECT_TRUE(a.notes.empty());

    const auto &b = laneOf(*controller, beta);
    EXPECT_EQ(b.entry.text, "Bonjour");
    EXPECT_EQ(b.entry.usage, core::TokenUsage(8, 2));

    const auto &g = laneOf(*controller, gamma);
    EXPECT_EQ(g.entry.status, ArenaEntryStatus::failed);
    EXPECT_EQ(g.entry.text, "half");
    ASSERT_TRUE(g.entry.error);
    EXPECT_EQ(g.entry.error->errorCase(), ZorvaError::Case::server);
    EXPECT_FALSE(g.entry.cost);

    // Compares whole entries, so a field that is shown but was not written, or the other way
    // round, is noticed.
    for (const auto &lane : state.lanes) {
        EXPECT_EQ(storedEntry(*store, state.session->id, lane.entry.id), lane.entry)
            << lane.entry.model.modelID;
    }
    const auto usage = arenaUsage(*store, state.session->id);
    // The failed lane reported no usage and adds no row, which leaves alpha and beta.
    EXPECT_EQ(usage.size(), 2U);
    EXPECT_FALSE(state.failure);
}

// Every lane streams on a thread the runner lends it, beside the runner's fixed threads: on a
// runner of one such thread, four lanes are in their streams at once and a short job still runs.
TEST_F(ArenaControllerTest, LanesHoldNoneOfTheRunnersThreads) {
    const std::vector<ModelRef> models{alpha, beta, gamma, ModelRef(ProviderKind::openAI, "delta")};
    std::vector<core::ModelInfo> infos;
    // One gate for all four lanes: seeing four waiters at once proves that all four streams are
    // open together.
    auto gate = std::make_shared<ArenaGate>();
    for (const auto &model : models) {
        infos.push_back(arenaModel(ProviderKind::openAI, model.modelID));
        scripts->add(model.modelID,
                     {StreamEvent::messageStarted({}), gate, StreamEvent::textDelta("done"),
                      StreamEvent::messageCompleted(core::StopReason::endOfTurn)});
    }
    keyed(ProviderKind::openAI, infos);
    // Declared before the arena's runs and the short jobs that use it, so that it is destroyed
    // after them.
    Runner oneThread(1);
    ArenaRuns arena(oneThread);
    QObject owner;
    RunnerScope shortJobs(owner, oneThread);
    {
        // Built by hand because it needs runs on the one-thread runner. The block ends its life
        // before those runs and the runner go.
        const auto controller = ArenaController::make(ArenaController::Services{
            .store = store,
            .library = library.get(),
            .orchestrator = orchestrator(),
            .runs = &arena,
            .clock = {},
        });
        EXPECT_TRUE(await(controller->start("Hi", "", {}, false, std::nullopt, models)));
        // A failure here lets the test go on, so the gate is still released and the lanes are not
        // left waiting at it.
        EXPECT_TRUE(waitFor([&] { return gate->waiters() == 4; }));
        bool ran = false;
        // Started while all four lanes are held at the gate. If a lane occupied the runner's only
        // thread, this job could not run until the release that comes after it.
        shortJobs.run<bool>([](std::stop_token) { return true; },
                            [&](JobResult<bool> &) { ran = true; });
        EXPECT_TRUE(waitFor([&] { return ran; }));
        gate->release();
        ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
        for (const auto &lane : controller->state().lanes) {
            EXPECT_EQ(lane.entry.status, ArenaEntryStatus::complete) << lane.entry.model.modelID;
            EXPECT_EQ(lane.entry.text, "done");
        }
    }
}

// A lane answered by a real custom-endpoint adapter over the real transport: stopping it shows
// it stopped with what it received, and its server sees the connection close.
TEST_F(ArenaControllerTest, StoppingALaneClosesItsServersConnection) {
    keyed(ProviderKind::openAI, {arenaModel(ProviderKind::openAI, "alpha")});
    // Sends a piece of the answer only when the test releases it, so the reply is still open when
    // the lane is stopped.
    PacedChatServer server;
    const core::EndpointProfile profile{.id = "ep-arena",
                                        .name = "Paced",
                                        .baseURL = server.url("/v1"),
                                        .allowInsecureHTTP = true,
                                        .extraHeaders = {},
                                        .createdAt = {}};
    // Left empty: the custom endpoint in this test is reached without a key.
    const auto keys = std::make_shared<core::InMemoryCredentialStore>(
        std::unordered_map<std::string, std::string>{});
    const auto transport = std::make_shared<core::URLSessionTransport>();
    // Whichever model is asked for, the answer comes from the custom endpoint. The captures are
    // copies, as the function may be called for as long as the orchestrator exists.
    const core::InferenceOrchestrator served(
        0, [=](const ModelRef &, std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            return providers::makeProvider(ModelRef(ProviderKind::custom, "alpha", profile.id),
                                           keys, {profile}, transport, nullptr);
        });
    const auto controller = ArenaController::make(ArenaController::Services{
        .store = store,
        .library = library.get(),
        .orchestrator = served,
        .runs = runs.get(),
        .clock = {},
    });
    // Kept in the fixture's list like those from makeController, since this one is made by hand.
    controllers.push_back(controller);
    ASSERT_TRUE(await(controller->start("Hi", "", {}, false, std::nullopt, {alpha})));
    server.release("Hel");
    server.release("lo");
    // Both pieces must have been shown before the stop; otherwise there would be no certain text
    // for the stopped lane to keep.
    ASSERT_TRUE(waitFor([&] { return controller->state().lanes[0].liveText == "Hello"; }));
    controller->stop(controller->state().lanes[0].entry.id);
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    // Marking the lane as stopped is not enough: the request itself has to end, or the server
    // would go on answering nobody.
    EXPECT_TRUE(server.clientGone());
    const auto &lane = controller->state().lanes[0];
    EXPECT_EQ(lane.entry.status, ArenaEntryStatus::stopped);
    EXPECT_EQ(lane.entry.text, "Hello");
    settle();
    EXPECT_EQ(storedEntry(*store, controller->state().session->id, lane.entry.id).status,
              ArenaEntryStatus::stopped);
}

// Lanes the controller refuses at launch fail alone, are written without a usage row, and a
// prompt the estimate calls too long is the one launch refuses.
TEST_F(ArenaControllerTest, LaunchRefusalsFailTheirLaneAlone) {
    // The first model's window is small enough for the prompt below to exceed it, while the second
    // has plenty of room for the same prompt.
    keyed(ProviderKind::openAI, {arenaModel(ProviderKind::openAI, "small", 300, std::nullopt, 1000),
                                 arenaModel(ProviderKind::openAI, "alpha", 32'000)});
    const ModelRef small(ProviderKind::openAI, "small");
    const ModelRef mystery(ProviderKind::openAI, "mystery-model");
    const ModelRef keyless(ProviderKind::anthropic, "keyless");
    const ModelRef absentLocal(ProviderKind::mlx, "not-installed");
    scripts->add("alpha", answer({"fits"}));
    scripts->add("mystery-model", answer({"unknown but fine"}));
    // 80 times five characters gives a prompt of 400.
    std::string prompt;
    for (int i = 0; i < 80; ++i) {
        prompt += "word ";
    }
    // Asks for the estimate with the same prompt first. The launch below has to reach the same
    // verdict, or the user would be told that a prompt fits and then see it refused.
    const auto preflight =
        ArenaPreflight::make(prompt, "Be brief.", {}, {small, alpha, mystery}, *library);
    ASSERT_FALSE(preflight.rows[0].fits);
    ASSERT_TRUE(preflight.rows[1].fits);
    auto controller = makeController();
    ASSERT_TRUE(startAndFinish(*controller, {small, alpha, mystery, keyless, absentLocal}, prompt));

    const auto &tooLong = laneOf(*controller, small);
    EXPECT_EQ(tooLong.entry.status, ArenaEntryStatus::failed);
    ASSERT_TRUE(tooLong.entry.error);
    EXPECT_EQ(tooLong.entry.error->errorCase(), ZorvaError::Case::contextTooLong);
    // Only the beginning and the end of the message are compared, which leaves the estimated
    // figures between them free to change.
    EXPECT_TRUE(tooLong.entry.error->message().starts_with("The prompt is estimated at "))
        << tooLong.entry.error->message();
    EXPECT_NE(
        tooLong.entry.error->message().find(" this model can take once the answer is reserved."),
        std::string::npos);
    EXPECT_EQ(tooLong.entry.stopReason, core::StopReason::error);
    // The lane counts as started but has no total time, because it was refused before any stream
    // was opened.
    EXPECT_TRUE(tooLong.startedAt);
    EXPECT_FALSE(tooLong.entry.totalTime);

    EXPECT_EQ(laneOf(*controller, alpha).entry.status, ArenaEntryStatus::complete);
    const auto &unknown = laneOf(*controller, mystery);
    EXPECT_EQ(unknown.entry.status, ArenaEntryStatus::complete);
    // Missing details are no reason to refuse a model: it runs, and its lane carries a note about
    // them.
    EXPECT_EQ(unknown.notes,
              std::vector<std::string>{std::string(ArenaController::unknownMetadataNote)});

    const auto &noKey = laneOf(*controller, keyless);
    ASSERT_TRUE(noKey.entry.error);
    EXPECT_EQ(noKey.entry.error->errorCase(), ZorvaError::Case::missingCredential);
    const auto &noModel = laneOf(*controller, absentLocal);
    EXPECT_EQ(noModel.entry.status, ArenaEntryStatus::failed);
    // A local model that is not installed fails without leaving the lane marked as loading.
    EXPECT_FALSE(noModel.isLoadingModel);

    const auto &id = controller->state().session->id;
    for (const auto &lane : controller->state().lanes) {
        // Refused lanes are written as well, so a comparison opened later shows the same failures.
        EXPECT_EQ(storedEntry(*store, id, lane.entry.id), lane.entry) << lane.entry.model.modelID;
        EXPECT_FALSE(lane.isActive);
    }
    // The two answers that completed were scripted without usage, so they add no row either.
    EXPECT_TRUE(arenaUsage(*store, id).empty());
}

TEST_F(ArenaControllerTest, StartWithoutContendersAndAStoreThatFails) {
    auto controller = makeController();
    // A start with no models is no error: it gives a session without lanes.
    EXPECT_TRUE(await(controller->start("Hi", "", {}, false, std::nullopt, {})));
    ASSERT_TRUE(controller->state().session);
    EXPECT_TRUE(controller->state().lanes.empty());
    // A copy, so the comparison at the end is with what was shown before the failing start.
    const auto shown = controller->state().session;

    // A store that cannot write the entries fails the start; the comparison shown stays.
    store->write([](persistence::Database &db) {
        db.execute("DROP TABLE arenaEntry");
        return 0;
    });
    // Returns false and sets the failure. The new session must not replace the old one on screen,
    // since its lanes could not be stored.
    EXPECT_FALSE(await(controller->start("Again", "", {}, false, std::nullopt, {alpha})));
    ASSERT_TRUE(controller->state().failure);
    EXPECT_EQ(controller->state().session, shown);
}

TEST_F(ArenaControllerTest, StopBeforeTheFirstEventEndsStoppedAndEndsTheStream) {
    keyed(ProviderKind::openAI, {arenaModel(ProviderKind::openAI, "alpha")});
    // The gate comes before any event, so the lane is stopped without having received anything.
    auto gate = std::make_shared<ArenaGate>();
    auto script = scripts->add("alpha", {gate, StreamEvent::textDelta("never")});
    auto controller = makeController();
    ASSERT_TRUE(await(controller->start("Hi", "", {}, false, std::nullopt, {alpha})));
    // Makes sure that the stream is already waiting, so the stop has to interrupt it and does not
    // merely prevent its start.
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    EXPECT_TRUE(controller->isRunning());
    controller->stop(controller->state().lanes[0].entry.id);
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    settle();
    const auto &lane = controller->state().lanes[0];
    EXPECT_EQ(lane.entry.status, ArenaEntryStatus::stopped);
    EXPECT_EQ(lane.entry.stopReason, core::StopReason::cancelled);
    EXPECT_TRUE(lane.entry.text.empty());
    // Stopping is the user's choice and not a failure, so the lane has a stop reason but no error.
    EXPECT_FALSE(lane.entry.error);
    // The lane is shown as stopped without waiting for its stream, so the end of the stream has to
    // be awaited separately.
    EXPECT_TRUE(waitFor([&] { return script->ended.load(); }));
    // The gate was never released, so only the stop can have ended the script.
    EXPECT_TRUE(script->stopped);
    EXPECT_EQ(storedEntry(*store, controller->state().session->id, lane.entry.id), lane.entry);
}

TEST_F(ArenaControllerTest, RetryStreamsAFailedLaneAgainAndIgnoresAnActiveOne) {
    keyed(ProviderKind::openAI, {arenaModel(ProviderKind::openAI, "alpha")});
    scripts->add("alpha", {StreamEvent::textDelta("oops"),
                           StreamEvent::error(ZorvaError::overloaded("busy"))});
    auto controller = makeController();
    ASSERT_TRUE(startAndFinish(*controller, {alpha}));
    const auto id = controller->state().lanes[0].entry.id;
    ASSERT_EQ(controller->state().lanes[0].entry.status, ArenaEntryStatus::failed);

    auto gate = std::make_shared<ArenaGate>();
    // The gate sits in the middle of the text, so the second attempt is certainly active when
    // retry is called again.
    scripts->add("alpha", {StreamEvent::textDelta("Second "), gate, StreamEvent::textDelta("try"),
                           StreamEvent::usage(core::TokenUsage(3, 2)),
                           StreamEvent::messageCompleted(core::StopReason::endOfTurn)});
    // The checks that follow run before the event loop does, so the lane has to be reset within
    // this very call: nothing of the failed attempt may stay visible until the first new text
    // arrives.
    controller->retry(id);
    {
        const auto &lane = controller->state().lanes[0];
        EXPECT_TRUE(lane.isActive);
        EXPECT_EQ(lane.entry.status, ArenaEntryStatus::streaming);
        EXPECT_FALSE(lane.entry.error);
        EXPECT_TRUE(lane.entry.text.empty());
        EXPECT_FALSE(lane.entry.usage);
        EXPECT_FALSE(lane.entry.timeToFirstToken);
    }
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    // Active: nothing happens (no script is queued, so a second stream would fail the lane).
    controller->retry(id);
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    settle();
    const auto &lane = controller->state().lanes[0];
    EXPECT_EQ(lane.entry.status, ArenaEntryStatus::complete);
    EXPECT_EQ(lane.entry.text, "Second try");
    EXPECT_EQ(storedEntry(*store, controller->state().session->id, id), lane.entry);
    // The first attempt failed without reporting usage, so the one row belongs to the second.
    EXPECT_EQ(arenaUsage(*store, controller->state().session->id).size(), 1U);
}

// A new run makes every update of the old one stale; the old comparison, reopened, shows its
// cut-off lane stopped and has it repaired in the store.
TEST_F(ArenaControllerTest, NewStartDropsTheOldRunWhichLoadingRepairs) {
    keyed(ProviderKind::openAI,
          {arenaModel(ProviderKind::openAI, "alpha"), arenaModel(ProviderKind::openAI, "beta")});
    auto gate = std::make_shared<ArenaGate>();
    scripts->add("alpha", {StreamEvent::textDelta("old "), gate, StreamEvent::textDelta("late"),
                           StreamEvent::messageCompleted(core::StopReason::endOfTurn)});
    scripts->add("beta", answer({"new"}));
    auto controller = makeController();
    ASSERT_TRUE(await(controller->start("First", "", {}, false, std::nullopt, {alpha})));
    const auto oldSession = controller->state().session->id;
    // The old lane is now in mid-text, with "late" still to come.
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    // Started without stopping the first run, so it is up to the controller to cut that run off.
    ASSERT_TRUE(await(controller->start("Second", "", {}, false, std::nullopt, {beta})));
    // Gives the old lane the chance to send its remaining text, which must no longer reach the
    // state on screen.
    gate->release();
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    settle();
    ASSERT_EQ(controller->state().lanes.size(), 1U);
    EXPECT_EQ(controller->state().lanes[0].entry.model, beta);
    EXPECT_EQ(controller->state().lanes[0].entry.text, "new");
    EXPECT_EQ(controller->state().session->title, "Second");

    // A controller with no memory of the first run, so everything it shows comes from the store.
    auto reopened = makeController();
    await(reopened->load(oldSession));
    ASSERT_EQ(reopened->state().lanes.size(), 1U);
    const auto &entry = reopened->state().lanes[0].entry;
    EXPECT_EQ(entry.status, ArenaEntryStatus::stopped);
    EXPECT_EQ(entry.stopReason, core::StopReason::cancelled);
    // How much text had been saved by the cut is not fixed; it is certain only that the late part
    // is not there.
    EXPECT_NE(entry.text, "old late");
    settle();
    // Loading repairs the stored row as well as the view. The write is queued, which is why settle
    // comes first.
    EXPECT_EQ(storedEntry(*store, oldSession, entry.id).status, ArenaEntryStatus::stopped);
}

// Another connection holds the write lock while the lanes stream and finish: once it lets go,
// the queued writes land in order and every row is final, none a stale "streaming" one.
TEST_F(ArenaControllerTest, RowsAreFinalAfterALockHeldWhileLanesStreamAndFinish) {
    keyed(ProviderKind::openAI,
          {arenaModel(ProviderKind::openAI, "alpha"), arenaModel(ProviderKind::openAI, "beta")});
    auto gate = std::make_shared<ArenaGate>();
    // The first word gets each lane started, and the gate then holds it until the lock is in
    // place. The 200 further words fall into the time of the lock; with the first they make the
    // 201 output tokens reported.
    auto long_answer = [&](const std::string &word) {
        std::vector<ArenaStep> steps{StreamEvent::textDelta(word), gate};
        for (int i = 0; i < 200; ++i) {
            steps.emplace_back(StreamEvent::textDelta(" " + word));
        }
        steps.emplace_back(StreamEvent::usage(core::TokenUsage(5, 201)));
        steps.emplace_back(StreamEvent::messageCompleted(core::StopReason::endOfTurn));
        return steps;
    };
    scripts->add("alpha", long_answer("a"));
    scripts->add("beta", long_answer("b"));
    auto controller = makeController();
    ASSERT_TRUE(await(controller->start("Hi", "", {}, false, std::nullopt, {alpha, beta})));
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 2; }));

    // A second connection to the same file, because the lock has to be held by someone other than
    // the store under test.
    persistence::ZorvaStore other(folder / "zorva.sqlite", std::nullopt,
                                  persistence::ZorvaStore::Options(1 << 20, 50));
    std::mutex mutex;
    std::condition_variable changed;
    bool locked = false;
    bool letGo = false;
    std::thread holder([&] {
        other.write([&](persistence::Database &db) {
            // Changes nothing, but any update takes SQLite's write lock, which is kept until this
            // transaction ends.
            db.execute("UPDATE arenaSession SET title = title");
            std::unique_lock lock(mutex);
            locked = true;
            changed.notify_all();
            // Waiting inside the write keeps the transaction open, and with it the lock.
            changed.wait(lock, [&] { return letGo; });
            return 0;
        });
    });
    {
        std::unique_lock lock(mutex);
        // The lanes may go on only after the lock is really held, or some of their writes could
        // get in before it.
        changed.wait(lock, [&] { return locked; });
    }
    gate->release();
    // The lanes must finish on screen although no row can be written yet. This check must not
    // leave the test: the thread has still to be released and joined, and destroying it unjoined
    // would end the program.
    EXPECT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    {
        // Set under the mutex, so the holder cannot miss the change between testing the flag and
        // going to sleep.
        const std::lock_guard lock(mutex);
        letGo = true;
    }
    changed.notify_all();
    holder.join();
    settle();
    const auto &id = controller->state().session->id;
    for (const auto &lane : controller->state().lanes) {
        EXPECT_EQ(lane.entry.status, ArenaEntryStatus::complete);
        // Writes queued during the lock must arrive in their order; a progress write landing after
        // the final one would leave the row as streaming.
        EXPECT_EQ(storedEntry(*store, id, lane.entry.id), lane.entry);
    }
    EXPECT_FALSE(controller->state().failure);
    EXPECT_EQ(arenaUsage(*store, id).size(), 2U);
}

// Reopening a comparison whose lane still runs shows the lane stopped but leaves its row to the
// lane, whose final answer a later load finds whole.
TEST_F(ArenaControllerTest, ReopeningARunningComparisonLeavesItsRowsToTheLanes) {
    keyed(ProviderKind::openAI, {arenaModel(ProviderKind::openAI, "alpha")});
    auto gate = std::make_shared<ArenaGate>();
    scripts->add("alpha", {StreamEvent::textDelta("part"), gate, StreamEvent::textDelta("ial"),
                           StreamEvent::messageCompleted(core::StopReason::endOfTurn)});
    auto live = makeController();
    ASSERT_TRUE(await(live->start("Hi", "", {}, false, std::nullopt, {alpha})));
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    // Lets the first writes land, so the second controller finds a row that still says the lane is
    // streaming.
    settle();
    const auto sessionID = live->state().session->id;

    auto stored = makeController();
    await(stored->load(sessionID));
    ASSERT_EQ(stored->state().lanes.size(), 1U);
    // This controller has no stream for the lane and cannot follow it, so it shows the lane as
    // stopped.
    EXPECT_EQ(stored->state().lanes[0].entry.status, ArenaEntryStatus::stopped);
    settle();
    // Storing that view would overwrite the row of a lane that is still at work, so the repair has
    // to be left out while it runs.
    EXPECT_NE(storedEntry(*store, sessionID, stored->state().lanes[0].entry.id).status,
              ArenaEntryStatus::stopped);

    gate->release();
    ASSERT_TRUE(waitFor([&] { return !live->isRunning(); }));
    // A third controller, since the second still holds the stopped view it loaded earlier.
    auto again = makeController();
    await(again->load(sessionID));
    ASSERT_EQ(again->state().lanes.size(), 1U);
    EXPECT_EQ(again->state().lanes[0].entry.status, ArenaEntryStatus::complete);
    EXPECT_EQ(again->state().lanes[0].entry.text, "partial");
}

// A controller let go while its lane runs lives on until the lane's final row is queued.
TEST_F(ArenaControllerTest, AControllerLetGoFinishesItsLanes) {
    keyed(ProviderKind::openAI, {arenaModel(ProviderKind::openAI, "alpha")});
    auto gate = std::make_shared<ArenaGate>();
    scripts->add("alpha", {StreamEvent::textDelta("kept "), gate, StreamEvent::textDelta("whole"),
                           StreamEvent::messageCompleted(core::StopReason::endOfTurn)});
    std::string sessionID;
    std::string entryID;
    // Turns null by itself when the controller is destroyed, so its lifetime can be watched
    // without prolonging it.
    QPointer<ArenaController> watched;
    {
        auto controller = makeController();
        ASSERT_TRUE(await(controller->start("Hi", "", {}, false, std::nullopt, {alpha})));
        sessionID = controller->state().session->id;
        entryID = controller->state().lanes[0].entry.id;
        watched = controller.get();
        // Gives up the fixture's reference. When the local one goes at the end of the block, only
        // the running lane is left to keep the controller alive.
        controllers.clear();
    }
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    EXPECT_TRUE(watched);
    gate->release();
    // With the lane finished, nothing may hold the controller any longer: it has to go by itself.
    ASSERT_TRUE(waitFor([&] { return watched.isNull(); }));
    settle();
    const auto entry = storedEntry(*store, sessionID, entryID);
    EXPECT_EQ(entry.status, ArenaEntryStatus::complete);
    EXPECT_EQ(entry.text, "kept whole");
}

// At quit the arena's share of the application stops the lanes of the controllers it keeps and
// waits until their rows, with the text shown so far, have reached the store.
TEST_F(ArenaControllerTest, QuitStopsLanesAndStoresTheirRows) {
    keyed(ProviderKind::openAI, {arenaModel(ProviderKind::openAI, "alpha")});
    auto gate = std::make_shared<ArenaGate>();
    // The gate is never released, so only the stop at quit can end this lane.
    scripts->add("alpha", {StreamEvent::textDelta("cut "), StreamEvent::textDelta("short"), gate,
                           StreamEvent::textDelta(" never")});
    std::string sessionID;
    std::string entryID;
    {
        auto controller = makeController();
        ASSERT_TRUE(await(controller->start("Hi", "", {}, false, std::nullopt, {alpha})));
        sessionID = controller->state().session->id;
        entryID = controller->state().lanes[0].entry.id;
        // Waits until all the text before the gate is shown, which is the text that must be found
        // in the store afterwards.
        ASSERT_TRUE(waitFor([&] { return controller->state().lanes[0].liveText == "cut short"; }));
        controllers.clear();
    }
    // Has to stop the lanes and wait for their writes before it returns. The row is read directly
    // after it, without settle, so a write still under way would fail the test.
    runs.reset();
    const auto entry = storedEntry(*store, sessionID, entryID);
    EXPECT_EQ(entry.status, ArenaEntryStatus::stopped);
    EXPECT_EQ(entry.stopReason, core::StopReason::cancelled);
    EXPECT_EQ(entry.text, "cut short");
}

TEST_F(ArenaControllerTest, BlindRunsListByRevealOrderAndShowNoLoadingFlag) {
    const ModelRef tiny(ProviderKind::mlx, "tiny");
    // The local model has to be installed, or its lane would be refused at launch and never reach
    // the loading state.
    library->setLocalModels({arenaModel(ProviderKind::mlx, "tiny", 4'096)});
    keyed(ProviderKind::openAI,
          {arenaModel(ProviderKind::openAI, "alpha"), arenaModel(ProviderKind::openAI, "beta")});
    for (const bool blind : {true, false}) {
        // Holds the local lane before its first event, so the loading flag can be looked at while
        // it would be set.
        auto gate = std::make_shared<ArenaGate>();
        scripts->add("tiny", {gate, StreamEvent::textDelta("local"),
                              StreamEvent::usage(core::TokenUsage(2, 1)),
                              StreamEvent::messageCompleted(core::StopReason::endOfTurn)});
        scripts->add("alpha", answer({"a"}));
        scripts->add("beta", answer({"b"}));
        auto controller = makeController();
        ASSERT_TRUE(
            await(controller->start("Hi", "", {}, blind, std::nullopt, {tiny, alpha, beta})));
        const auto &lanes = controller->state().lanes;
        ASSERT_EQ(lanes.size(), 3U);
        for (std::size_t i = 0; i < lanes.size(); ++i) {
            // Lanes are listed by reveal order, so a lane's index and its stored order have to be
            // the same number in both kinds of run.
            EXPECT_EQ(lanes[i].entry.revealOrder, static_cast<std::int64_t>(i));
        }
        EXPECT_EQ(controller->isBlindHidden(), blind);
        EXPECT_EQ(controller->state().revealed, !blind);
        // In a blind run the flag stays off even though the model is being waited for: tiny is the
        // only local one here, and a loading sign would give away which lane is its own.
        EXPECT_EQ(laneOf(*controller, tiny).isLoadingModel, !blind) << blind;
        if (!blind) {
            // Only an open run promises the order the models were given in; in a blind one the
            // first lane may be any of the three.
            EXPECT_EQ(lanes[0].entry.model, tiny);
        }
        gate->release();
        ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
        EXPECT_FALSE(laneOf(*controller, tiny).isLoadingModel);
        // Usage was reported, but the model ran on the device, so its cost is marked that way and
        // not estimated from tokens.
        EXPECT_EQ(laneOf(*controller, tiny).entry.cost->basis, core::CostEstimate::Basis::onDevice);
    }
    // Lets the queued writes of the last round finish before the fixture is taken down.
    settle();
}

} // namespace arenaControllerTests
} // namespace
} // namespace zorva::ui::testing
