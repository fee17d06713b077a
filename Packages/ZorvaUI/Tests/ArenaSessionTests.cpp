/*
 * Drives a comparison controller through synthesis, blind hiding, loading, renaming and export,
 * and checks both its state and what the store keeps. Answers are queued per model as scripted
 * streams before a run or synthesis starts; a gate put among the steps holds a stream still so
 * that a test can act midway. Most tests begin from the fixture's finished run of four lanes, then
 * start a synthesis with a fifth model. Further controllers made on the same store stand for a
 * comparison opened again, so what they show after loading comes from stored rows and settings,
 * not from the first controller's memory.
 */
#include "ArenaTestSupport.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaPersistence/Arena/ArenaStore.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/Usage/UsageStore.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace zorva::ui::testing {
namespace {
namespace arenaSessionTests {

using core::ModelFusion;
using core::ModelRef;
using core::ProviderKind;
using core::StreamEvent;
using core::ZorvaError;
using persistence::ArenaEntryStatus;

const ModelRef alpha(ProviderKind::openAI, "alpha");
const ModelRef beta(ProviderKind::openAI, "beta");
const ModelRef gamma(ProviderKind::openAI, "gamma");
const ModelRef delta(ProviderKind::openAI, "delta");
const ModelRef judge(ProviderKind::openAI, "judge");

// Joins the system text, empty if there is none, and every message's text, so that one search
// covers the text sent wherever a name or label was placed.
std::string requestText(const core::GenerationRequest &request) {
    std::string text = request.system.value_or("");
    for (const auto &message : request.messages) {
        text += message.text;
    }
    return text;
}

// A finished comparison of four lanes, three complete and one failed, blind or not.
class ArenaSessionTest : public ArenaTest {
protected:
    ArenaSessionTest() {
        // The judge is not among the listed models though its provider has a key. It can still
        // synthesise, and its result then carries the bare id "judge" as the model's name, where a
        // listed model shows one such as "alpha name".
        keyed(ProviderKind::openAI,
              {arenaModel(ProviderKind::openAI, "alpha"), arenaModel(ProviderKind::openAI, "beta"),
               arenaModel(ProviderKind::openAI, "gamma"),
               arenaModel(ProviderKind::openAI, "delta")});
    }

    // The scripts must be queued before the start. The third stream ends in an error, so four
    // lanes leave three answers for a synthesis.
    std::shared_ptr<ArenaController> finishedRun(bool blind) {
        scripts->add("alpha", answer({"Answer from alpha"}));
        scripts->add("beta", answer({"Answer from beta"}));
        scripts->add("gamma", {StreamEvent::error(ZorvaError::overloaded("gamma is down"))});
        scripts->add("delta", answer({"Answer from delta"}));
        auto controller = makeController();
        EXPECT_TRUE(
            startAndFinish(*controller, {alpha, beta, gamma, delta}, "Which is best?", blind));
        return controller;
    }

    // Starts a synthesis by the judge and waits for its end.
    void fuseAndWait(ArenaController &controller) {
        // The flag is expected as soon as fuse returns, so this helper suits only starts that are
        // accepted; the tests call fuse directly for refused ones.
        controller.fuse(judge);
        EXPECT_TRUE(controller.state().isFusing);
        EXPECT_TRUE(waitFor([&] { return !controller.state().isFusing; }));
        settle();
    }

    // The synthesis is kept as a setting under a key made of the prefix and the session's id. The
    // controller must hold a session, as its id is read unchecked.
    std::optional<ModelFusion::Result> storedFusion(const ArenaController &controller) {
        return persistence::setting<ModelFusion::Result>(
            *store,
            std::string(ArenaController::fusionSettingPrefix) + controller.state().session->id);
    }
};

TEST_F(ArenaSessionTest, HiddenSynthesisSendsAndKeepsTheBlindLabels) {
    auto controller = finishedRun(true);
    ASSERT_TRUE(controller->isBlindHidden());
    const auto answers = controller->fusionAnswers();
    ASSERT_EQ(answers.size(), 3U);
    // Labels are gathered in lane order, skipping the failed lane, and must match the answers one
    // by one, since the same list is later compared with the stored sources.
    std::vector<std::string> labels;
    for (const auto &lane : controller->state().lanes) {
        if (lane.entry.status == ArenaEntryStatus::complete) {
            labels.push_back(lane.entry.blindLabel());
        }
    }
    for (std::size_t i = 0; i < answers.size(); ++i) {
        EXPECT_EQ(answers[i].label, labels[i]);
    }

    // The two pieces are joined and only the outer white space goes: the leading spaces and the
    // trailing spaces and newline are dropped, while the inner newline and the space between "All"
    // and "agree." stay.
    auto script = scripts->add(
        "judge", answer({"  ## Agreement\nAll ", "agree.  \n"}, core::TokenUsage(100, 20)));
    fuseAndWait(*controller);
    const auto &state = controller->state();
    ASSERT_TRUE(state.fusion) << (state.fusionError ? state.fusionError->message() : "");
    EXPECT_EQ(state.fusion->text, "## Agreement\nAll agree.");
    EXPECT_EQ(state.fusion->sources, labels);
    EXPECT_EQ(state.fusion->model, judge);
    EXPECT_EQ(state.fusion->modelName, "judge");
    EXPECT_TRUE(state.fusionLive.empty());
    EXPECT_FALSE(state.fusionError);
    ASSERT_TRUE(script->request);
    const auto sent = requestText(*script->request);
    // The display names are searched for, not the bare ids. The third contender is left out
    // because its failed lane gives no answer to send.
    for (const auto *name : {"alpha", "beta", "delta"}) {
        EXPECT_EQ(sent.find(std::string(name) + " name"), std::string::npos) << name;
    }
    EXPECT_NE(sent.find(labels[0]), std::string::npos);
    EXPECT_EQ(script->request->parameters.maxOutputTokens, ModelFusion::maxOutputTokens);
    EXPECT_EQ(storedFusion(*controller), state.fusion);
    const auto usage = persistence::usageRecords(*store, std::nullopt, std::nullopt, std::nullopt);
    // The synthesis is counted once, under the comparison's own session id; filtering on the judge
    // leaves the contenders' usage out of the count.
    EXPECT_EQ(std::count_if(usage.begin(), usage.end(),
                            [&](const persistence::UsageRecord &row) {
                                return row.modelID == "judge" &&
                                       row.origin == persistence::UsageOrigin::arena &&
                                       row.originID == state.session->id;
                            }),
              1);

    // Revealed afterwards, the stored synthesis keeps its labels; the answers now carry names.
    controller->setRevealed(true);
    // Blind lanes are dealt in random order, so the first complete one has to be looked up: it may
    // be any of the three that answered, and the failed lane may come before it.
    const auto firstComplete = std::find_if(
        controller->state().lanes.begin(), controller->state().lanes.end(),
        [](const ArenaLane &lane) { return lane.entry.status == ArenaEntryStatus::complete; });
    EXPECT_EQ(controller->fusionAnswers()[0].label, firstComplete->entry.model.modelID + " name");
    EXPECT_EQ(controller->state().fusion->sources, labels);
}

// Refused starts change nothing; a failure keeps the earlier synthesis; stopping and a blank
// answer end without an error and store nothing new.
TEST_F(ArenaSessionTest, SynthesisRefusalsFailuresStopsAndBlankAnswers) {
    // Without a session the call returns with nothing started.
    auto empty = makeController();
    empty->fuse(judge);
    EXPECT_FALSE(empty->state().isFusing);

    auto controller = finishedRun(false);
    scripts->add("judge", answer({"First synthesis"}));
    fuseAndWait(*controller);
    // A copy, not a reference into the state, so the later comparisons hold against the synthesis
    // as it was here.
    const auto first = controller->state().fusion;
    ASSERT_TRUE(first);

    // The text that arrived before the error is dropped with it: the live text is empty again, and
    // both the state and the store still hold the first synthesis.
    scripts->add("judge", {StreamEvent::textDelta("partial"),
                           StreamEvent::error(ZorvaError::server(502, "bad gateway"))});
    fuseAndWait(*controller);
    ASSERT_TRUE(controller->state().fusionError);
    EXPECT_EQ(controller->state().fusionError->errorCase(), ZorvaError::Case::server);
    EXPECT_EQ(controller->state().fusion, first);
    EXPECT_TRUE(controller->state().fusionLive.empty());
    EXPECT_EQ(storedFusion(*controller), first);

    auto gate = std::make_shared<ArenaGate>();
    // One waiter at the gate proves the stream is under way when the second start and the stop
    // come. The gate is never released here, so the synthesis has to end by the stop alone.
    scripts->add("judge", {StreamEvent::textDelta("never kept"), gate});
    controller->fuse(judge);
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    // A second start while one runs does nothing.
    controller->fuse(judge);
    controller->stopFusion();
    ASSERT_TRUE(waitFor([&] { return !controller->state().isFusing; }));
    EXPECT_FALSE(controller->state().fusionError);
    EXPECT_TRUE(controller->state().fusionLive.empty());
    EXPECT_EQ(controller->state().fusion, first);

    // Trimmed, this answer is empty, so it counts as no synthesis and the earlier one stays.
    scripts->add("judge", answer({" \n\t "}));
    fuseAndWait(*controller);
    EXPECT_FALSE(controller->state().fusionError);
    EXPECT_EQ(controller->state().fusion, first);

    // The fixture gives no key to this provider. Unlike the start without a session, this refusal
    // sets an error, and does so before fuse returns, so nothing is waited for.
    const ModelRef keyless(ProviderKind::anthropic, "keyless");
    controller->fuse(keyless);
    ASSERT_TRUE(controller->state().fusionError);
    EXPECT_EQ(controller->state().fusionError->errorCase(), ZorvaError::Case::missingCredential);
    EXPECT_FALSE(controller->state().isFusing);

    // Discarding clears the state and the stored setting; the reopened controller confirms that
    // loading does not bring the synthesis back.
    await(controller->discardFusion());
    EXPECT_FALSE(controller->state().fusion);
    EXPECT_FALSE(storedFusion(*controller));
    auto reopened = makeController();
    await(reopened->load(controller->state().session->id));
    EXPECT_FALSE(reopened->state().fusion);
}

TEST_F(ArenaSessionTest, SynthesisNeedsTwoNonBlankAnswers) {
    scripts->add("alpha", answer({"Only one"}));
    scripts->add("beta", answer({"   "}));
    auto controller = makeController();
    ASSERT_TRUE(startAndFinish(*controller, {alpha, beta}));
    // Both lanes are complete, so both are listed as answers, but only one has text once blanks
    // are set aside. The start is therefore refused, without an error.
    EXPECT_EQ(controller->fusionAnswers().size(), 2U);
    controller->fuse(judge);
    EXPECT_FALSE(controller->state().isFusing);
    EXPECT_FALSE(controller->state().fusionError);
}

// A synthesis whose controller is let go runs on and records its usage, storing nothing.
TEST_F(ArenaSessionTest, SynthesisOfALetGoControllerRecordsOnlyUsage) {
    auto controller = finishedRun(false);
    const auto sessionID = controller->state().session->id;
    auto gate = std::make_shared<ArenaGate>();
    auto steps = answer({"orphaned"}, core::TokenUsage(50, 5));
    // The gate goes in ahead of the text, so the answer arrives only after the release below, when
    // the controller is already gone.
    steps.insert(steps.begin() + 1, gate);
    auto script = scripts->add("judge", steps);
    controller->fuse(judge);
    ASSERT_TRUE(waitFor([&] { return gate->waiters() == 1; }));
    // The local pointer and the fixture's list both own the controller, so both must let go before
    // it is destroyed; the weak pointer turning null proves that it was.
    QPointer<ArenaController> watched = controller.get();
    controller.reset();
    controllers.clear();
    EXPECT_TRUE(watched.isNull());
    gate->release();
    ASSERT_TRUE(waitFor([&] { return script->ended.load(); }));
    // The usage row may land after the stream has ended, so it is waited for separately. Settling
    // afterwards gives a wrongly stored synthesis time to appear before its absence is checked.
    ASSERT_TRUE(waitFor([&] {
        const auto rows =
            persistence::usageRecords(*store, std::nullopt, std::nullopt, std::nullopt);
        return std::any_of(rows.begin(), rows.end(), [](const persistence::UsageRecord &row) {
            return row.modelID == "judge";
        });
    }));
    settle();
    EXPECT_FALSE(persistence::setting<ModelFusion::Result>(
        *store, std::string(ArenaController::fusionSettingPrefix) + sessionID));
}

TEST_F(ArenaSessionTest, LoadingHidesBlindNamesUntilAWinnerIsMarked) {
    auto live = finishedRun(true);
    const auto sessionID = live->state().session->id;
    // A stored synthesis that cannot be decoded, here with a number for its text, loads as none
    // and does not fail the comparison.
    persistence::detail::writeSettingText(
        *store, std::string(ArenaController::fusionSettingPrefix) + sessionID, "{\"text\": 3}");

    auto reopened = makeController();
    await(reopened->load(sessionID));
    const auto &state = reopened->state();
    ASSERT_TRUE(state.session);
    EXPECT_FALSE(state.isLoading);
    EXPECT_FALSE(state.failure);
    EXPECT_FALSE(state.revealed);
    EXPECT_FALSE(state.fusion);
    ASSERT_EQ(state.lanes.size(), 4U);
    for (std::size_t i = 0; i < state.lanes.size(); ++i) {
        EXPECT_EQ(state.lanes[i].entry.revealOrder, static_cast<std::int64_t>(i));
        EXPECT_FALSE(state.lanes[i].isActive);
    }
    for (std::size_t i = 0; i < state.lanes.size(); ++i) {
        EXPECT_EQ(state.lanes[i].entry, live->state().lanes[i].entry);
    }

    // Hidden, the export names no model; marking a winner reveals and stores it.
    const auto hidden = await(reopened->exportSession(persistence::ExportFormat::json));
    // The quotes matter: the answer itself contains the word alpha, so only the quoted id tells
    // whether the model was named.
    EXPECT_EQ(hidden.find("\"alpha\""), std::string::npos);
    const auto winner = state.lanes[2].entry.id;
    await(reopened->pickWinner(winner));
    EXPECT_TRUE(reopened->state().revealed);
    EXPECT_TRUE(reopened->state().lanes[2].entry.isWinner);
    const auto named = await(reopened->exportSession(persistence::ExportFormat::json));
    EXPECT_NE(named.find("\"alpha\""), std::string::npos);

    auto second = makeController();
    await(second->load(sessionID));
    EXPECT_TRUE(second->state().revealed);
    // A second mark moves the preference; clearing it keeps the names shown.
    await(second->pickWinner(second->state().lanes[0].entry.id));
    EXPECT_FALSE(second->state().lanes[2].entry.isWinner);
    await(second->pickWinner(std::nullopt));
    EXPECT_TRUE(second->state().revealed);
    EXPECT_TRUE(std::none_of(second->state().lanes.begin(), second->state().lanes.end(),
                             [](const ArenaLane &lane) { return lane.entry.isWinner; }));
    // Only the winner's mark outlives a controller. With the mark cleared, a fresh load hides the
    // names again, though the second controller still shows them.
    auto third = makeController();
    await(third->load(sessionID));
    EXPECT_FALSE(third->state().revealed);
}

TEST_F(ArenaSessionTest, RenameExportAndAComparisonGone) {
    auto controller = finishedRun(false);
    const auto sessionID = controller->state().session->id;
    // Outer white space is trimmed and markup is kept as typed; a title of white space alone is
    // stored as empty.
    await(controller->rename("  <b>New</b> title \n"));
    EXPECT_EQ(controller->state().session->title, "<b>New</b> title");
    EXPECT_EQ(persistence::arenaSession(*store, sessionID)->title, "<b>New</b> title");
    await(controller->rename(" \n "));
    EXPECT_EQ(persistence::arenaSession(*store, sessionID)->title, "");

    auto none = makeController();
    // The refusal travels in the returned task, so it is thrown by result() and not by the call
    // itself.
    auto refused = none->exportSession(persistence::ExportFormat::csv);
    ASSERT_TRUE(waitFor([&] { return refused.isFinished(); }));
    try {
        (void)refused.result();
        ADD_FAILURE() << "exported without a session";
    } catch (const ZorvaError &error) {
        EXPECT_EQ(error.message(), "There is no comparison to export.");
    }

    // The first controller still holds the session after its row is deleted, which is what the
    // rename and export at the end rely on.
    persistence::deleteArenaSession(*store, sessionID);
    auto gone = makeController();
    await(gone->load(sessionID));
    ASSERT_TRUE(gone->state().failure);
    EXPECT_EQ(gone->state().failure->message(), "This comparison no longer exists.");
    EXPECT_FALSE(gone->state().isLoading);
    EXPECT_FALSE(gone->state().session);

    // Renaming one gone changes nothing; exporting it fails with the store's error.
    await(controller->rename("Ghost"));
    EXPECT_FALSE(controller->state().failure);
    auto exported = controller->exportSession(persistence::ExportFormat::markdown);
    ASSERT_TRUE(waitFor([&] { return exported.isFinished(); }));
    EXPECT_ANY_THROW((void)exported.result());
}

} // namespace arenaSessionTests
} // namespace
} // namespace zorva::ui::testing
