/*
 * Renders the Lab index and the run result view in fixed states and compares each image with a
 * stored reference, once for every shot made from the scene tables. The states are put straight
 * into the controllers through probes, so no provider is called and the figures are the same each
 * time. The index starts a read of its own when shown, so its state is put in after that read has
 * finished; the run's state is put in before its view is built. A frame applies the light or dark
 * scheme and gives both the same plain surround.
 */
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LabRunProbe.hpp"
#include "Screenshot.hpp"
#include "ZorvaUI/Lab/LabIndexController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunController.hpp"
#include "ZorvaUI/Lab/LabRun/LabRunResultView.hpp"
#include "ZorvaUI/Lab/LabScreen.hpp"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <utility>
#include <vector>

namespace zorva::ui {

// Puts a state as a finished read would.
struct LabIndexProbe {
    // Replaces the controller's private state and then signals both parts as changed. With only
    // one of the flags, a listener could leave the other part of the card as it was.
    static void put(LabIndexController &index, LabIndexState state) {
        index.m_state = std::move(state);
        Q_EMIT index.changed(LabIndexChange::total | LabIndexChange::error);
    }
};

namespace testing {
namespace {
namespace labScreenshotTests {

// Figures large enough to show how thousands and millions are written, with 12 of the 1,234
// requests unpriced, so the cost of 4.5 does not cover them all.
persistence::UsageAggregate figures() {
    persistence::UsageAggregate total;
    total.key = "total";
    total.label = "Total";
    total.requests = 1'234;
    total.inputTokens = 1'200'000;
    total.outputTokens = 34'000;
    total.costUSD = 4.5;
    total.unpricedRequests = 12;
    return total;
}

struct IndexScene {
    const char *name;
    std::function<LabIndexState()> state;
};

// A shot refers to its scene by position in this list, and the parameters are made from the same
// list, so the two stay in step.
const std::vector<IndexScene> &indexScenes() {
    static const std::vector<IndexScene> scenes{
        {"lab-index-loading", [] { return LabIndexState{}; }},
        {"lab-index-empty",
         [] {
             // A total that is present but has no requests set. The loading scene differs in
             // having no total at all.
             persistence::UsageAggregate empty;
             empty.key = "total";
             return LabIndexState{empty, std::nullopt};
         }},
        {"lab-index-figures",
         [] {
             return LabIndexState{figures(), std::nullopt};
         }},
        {"lab-index-error",
         [] {
             // Keeps the figures along with the message, the state a failed read leaves after an
             // earlier good one.
             return LabIndexState{figures(), QStringLiteral("The database file is locked.")};
         }},
    };
    return scenes;
}

// A finished run with every measurement filled in. The times keep their natural order, headers at
// 0.31, first token at 0.42 and the end at 2.1, and the start is a fixed date, so the image does
// not depend on the clock.
LabRunState measured() {
    LabRunState state;
    state.phase = LabRunPhase::done;
    state.text = "**Paris** is the capital of France.";
    state.model = core::ModelRef(core::ProviderKind::openAI, "gpt-a");
    state.start = core::MessageStart{
        .responseID = "r", .reportedModel = "gpt-a-2025-01-01", .servedBy = std::nullopt};
    core::TokenUsage usage;
    usage.inputTokens = 1'234;
    usage.outputTokens = 56;
    state.usage = usage;
    state.timing = core::GenerationTiming{
        .startedAt = core::Date{}, .timeToFirstToken = 0.42, .totalTime = 2.1};
    state.stopReason = core::StopReason::endOfTurn;
    state.cost =
        core::CostEstimate{0.0021, core::CostEstimate::Basis::estimatedFromUsage, "2025-01-01"};
    state.timeToHeaders = 0.31;
    state.httpStatus = 200;
    return state;
}

// The two flags are passed on to the result view, which takes them apart from the run's state.
struct RunScene {
    const char *name;
    std::function<LabRunState()> state;
    bool showText;
    bool showHeaders;
};

const std::vector<RunScene> &runScenes() {
    static const std::vector<RunScene> scenes{
        {"lab-run-waiting",
         [] {
             LabRunState state;
             state.phase = LabRunPhase::running;
             state.notes = {"Temperature is not supported and was dropped."};
             return state;
         },
         true, false},
        {"lab-run-loading",
         [] {
             LabRunState state;
             state.phase = LabRunPhase::running;
             state.isLoadingModel = true;
             return state;
         },
         true, false},
        {"lab-run-measured", measured, true, true},
        {"lab-run-failed-key",
         [] {
             LabRunState state;
             state.phase = LabRunPhase::failed;
             // The run failed for want of a key, so it has neither status nor timings, although
             // this scene asks for the headers to be shown.
             state.error = core::ZorvaError::missingCredential(core::ProviderKind::anthropic);
             return state;
         },
         false, true},
    };
    return scenes;
}

// The scheme is the first member, so it is applied before the frame and its contents are created
// and is undone only after the frame is gone.
class Frame {
public:
    explicit Frame(bool dark)
        : scheme(testing::ApplicationScheme::of(dark), true) {
        // Makes the frame paint its own background, so the image has the scheme's colour behind
        // the content.
        frame.setAutoFillBackground(true);
        layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(0, 0, 0, 0);
    }

    // The application in the frame's scheme while the frame stands.
    testing::ApplicationScheme scheme;
    QWidget frame;
    QVBoxLayout *layout;
};

class LabIndexShots : public AppModelFixture,
                      public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(LabIndexShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    Frame shown(shot.dark);
    auto *screen = new LabScreen(*model);
    shown.layout->addWidget(screen);
    shown.frame.resize(520, 940);
    shown.frame.show();
    // The first read settles, then the scene's state stands in for it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return screen->total().has_value(); }, 30'000));
    // Must come after the wait above: a first read that finished later would overwrite the scene
    // with the real total of the store.
    LabIndexProbe::put(screen->index(), indexScenes()[shot.scene].state());
    // The card's new content settles one posted layout request per level.
    for (int i = 0; i < 4; ++i) {
        QApplication::processEvents();
    }
    const QImage image = ::zorva::testing::renderWidget(shown.frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Index, LabIndexShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(indexScenes())),
                         ::zorva::testing::sceneShotName);

class LabRunShots : public AppModelFixture,
                    public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(LabRunShots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    const auto shot = GetParam();
    const RunScene &scene = runScenes()[shot.scene];
    Frame shown(shot.dark);
    LabRunController run(*model);
    // Put in before the view exists, so the view is built from the scene's state. No run is
    // started, so there is nothing to wait for.
    LabRunProbe::put(run, scene.state());
    auto *content = new QWidget;
    auto *padded = new QVBoxLayout(content);
    padded->setContentsMargins(16, 16, 16, 16);
    padded->addWidget(new LabRunResultView(*model, run, scene.showText, scene.showHeaders));
    shown.layout->addWidget(content);
    shown.frame.resize(520, 440);
    shown.frame.show();
    // Lets the pending layout and show events through before the image is taken.
    QApplication::processEvents();
    const QImage image = ::zorva::testing::renderWidget(shown.frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
}

INSTANTIATE_TEST_SUITE_P(Runs, LabRunShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(runScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace labScreenshotTests
} // namespace
} // namespace testing
} // namespace zorva::ui
