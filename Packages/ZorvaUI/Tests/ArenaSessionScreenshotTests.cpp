// The comparison page against the reference PNGs in screenshots/, in both schemes: cards and
// compare, running and finished, hidden and revealed, both forms of the bottom bar, a card at an
// accessibility type size, and the synthesis's setup, running, result (with the line saying
// where on-device answers went) and error. Answers come from scripted streams through
// the real orchestrator on the application model; the controller's clock stands still.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "ArenaTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaDesign/Motion/Timeline.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Arena/ArenaFusionView.hpp"
#include "ZorvaUI/Arena/ArenaLaneBody.hpp"
#include "ZorvaUI/Arena/ArenaLaneCard.hpp"
#include "ZorvaUI/Arena/ArenaSessionView.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"

#include <QApplication>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui::testing {
namespace {
namespace arenaSessionScreenshotTests {

struct ScriptsFirst {
    std::shared_ptr<ArenaScripts> scripts = std::make_shared<ArenaScripts>();
};

constexpr const char *markdownAnswer =
    "Insertion sort is the quickest here: **nearly sorted** input needs few moves.\n\n"
    "- Timsort finds the runs and merges them.\n- A plain merge sort ignores the order.";

struct SessionScene {
    const char *name;
    QSize size;
    bool blind = false;
    ArenaSessionView::Mode mode = ArenaSessionView::Mode::cards;
    // The first contender is held mid-answer until the shot is taken.
    bool holdFirst = false;
    // The synthesis: not shown, its setup, one held mid-answer, a finished one, or a finished
    // one and then one that fails.
    enum class Fusion { none, setup, running, result, error } fusion = Fusion::none;
    // An on-device model among the contenders (its lane unavailable here).
    bool localLane = false;
    // The application's type at an accessibility size.
    bool large = false;
};

const std::vector<SessionScene> &sessionScenes() {
    using Mode = ArenaSessionView::Mode;
    using Fusion = SessionScene::Fusion;
    static const std::vector<SessionScene> all = {
        {.name = "arena-compare-running-hidden",
         .size = {900, 1100},
         .blind = true,
         .mode = Mode::compare,
         .holdFirst = true},
        {.name = "arena-compare-running-revealed",
         .size = {900, 1100},
         .mode = Mode::compare,
         .holdFirst = true},
        {.name = "arena-cards-running-hidden",
         .size = {1240, 760},
         .blind = true,
         .holdFirst = true},
        {.name = "arena-cards-running-revealed", .size = {1240, 760}, .holdFirst = true},
        {.name = "arena-cards-finished-hidden", .size = {1240, 760}, .blind = true},
        {.name = "arena-cards-finished-revealed", .size = {1240, 760}},
        {.name = "arena-compare-finished-hidden",
         .size = {900, 1100},
         .blind = true,
         .mode = Mode::compare},
        {.name = "arena-compare-finished-revealed", .size = {900, 1100}, .mode = Mode::compare},
        {.name = "arena-card-accessibility", .size = {760, 1000}, .large = true},
        {.name = "arena-fusion-setup",
         .size = {760, 560},
         .mode = Mode::fusion,
         .fusion = Fusion::setup},
        {.name = "arena-fusion-running",
         .size = {760, 620},
         .mode = Mode::fusion,
         .fusion = Fusion::running},
        {.name = "arena-fusion-result",
         .size = {760, 720},
         .mode = Mode::fusion,
         .fusion = Fusion::result},
        {.name = "arena-fusion-disclosure",
         .size = {760, 760},
         .mode = Mode::fusion,
         .fusion = Fusion::result,
         .localLane = true},
        {.name = "arena-fusion-error",
         .size = {760, 820},
         .mode = Mode::fusion,
         .fusion = Fusion::error},
    };
    return all;
}

class ArenaSessionShots : public ScriptsFirst,
                          public AppModelFixture,
                          public ::testing::WithParamInterface<::zorva::testing::SceneShot> {
protected:
    ArenaSessionShots()
        : AppModelFixture(playing(scripts)) {
        LibraryAccess::updateProvider(
            model->library(), core::ProviderKind::openAI, [](ProviderState &state) {
                state.hasKey = true;
                state.models = {
                    arenaModel(core::ProviderKind::openAI, "sorter-large", 128'000),
                    arenaModel(core::ProviderKind::openAI, "sorter-mini", 128'000),
                    arenaModel(core::ProviderKind::openAI, "sorter-refused", 128'000),
                    arenaModel(core::ProviderKind::openAI, "synthesiser", 128'000),
                };
            });
        const auto still = core::dates::fromSecondsSinceReferenceDate(788'918'400);
        controller = ArenaController::make(ArenaController::Services{
            .store = model->sharedStore(),
            .library = &model->library(),
            .orchestrator = model->orchestrator(),
            .runs = &model->arenaRuns(),
            .clock = [still] { return still; },
        });
    }

    static bool waitFor(const std::function<bool()> &condition) {
        return QTest::qWaitFor(condition, 30'000);
    }

    std::shared_ptr<ArenaController> controller;
};

TEST_P(ArenaSessionShots, MatchesItsReference) {
    using Fusion = SessionScene::Fusion;
    ::zorva::testing::pinScreenshotEnvironment();
    // Busy indicators hold one phase of their animation.
    design::Timeline::setFrozenTime(0.0);
    const auto shot = GetParam();
    const SessionScene &scene = sessionScenes()[shot.scene];

    const auto held = std::make_shared<ArenaGate>();
    const QFont standardFont = QApplication::font();
    if (scene.large) {
        QFont large = standardFont;
        large.setPointSizeF(13 * design::ZorvaFont::accessibilityScale);
        QApplication::setFont(large);
    }
    if (scene.fusion == Fusion::running) {
        auto synthesis = answer({"**Agreement.** Both prefer ", "insertion sort."});
        synthesis.insert(synthesis.begin() + 2, held);
        scripts->add("synthesiser", synthesis);
    }
    if (scene.fusion == Fusion::result || scene.fusion == Fusion::error) {
        scripts->add("synthesiser",
                     answer({"**Agreement.** Both prefer insertion sort for nearly sorted data."
                             "\n\n**To verify.** How far from sorted the real input is."}));
        scripts->add("synthesiser",
                     {core::ZorvaError::invalidRequest("The synthesis request was refused.")});
    }
    std::vector<core::ModelRef> refs{core::ModelRef(core::ProviderKind::openAI, "sorter-large"),
                                     core::ModelRef(core::ProviderKind::openAI, "sorter-mini"),
                                     core::ModelRef(core::ProviderKind::openAI, "sorter-refused")};
    if (scene.localLane) {
        refs.emplace_back(core::ProviderKind::mlx, "tiny-on-device");
    }
    // Blind labels are dealt at random: the comparison starts again until they follow the
    // contenders' order, so that every run shoots the same page.
    for (int attempt = 0;; ++attempt) {
        ASSERT_LT(attempt, 200);
        auto first = answer({"Insertion sort, because the input is ", "nearly sorted."},
                            core::TokenUsage(40, 120));
        if (scene.holdFirst) {
            first.insert(first.begin() + 2, held);
        }
        scripts->add("sorter-large", first);
        scripts->add("sorter-mini", answer({markdownAnswer}, core::TokenUsage(40, 64)));
        scripts->add("sorter-refused", {core::ZorvaError::unauthorized("The key was rejected.")});
        auto started = controller->start("Which sort for nearly sorted data?", "", {}, scene.blind,
                                         std::nullopt, refs);
        ASSERT_TRUE(waitFor([&] { return started.isFinished(); }));
        ASSERT_TRUE(started.result());
        const auto &lanes = controller->state().lanes;
        if (std::is_sorted(lanes.begin(), lanes.end(), [](const ArenaLane &a, const ArenaLane &b) {
                return a.entry.ordinal < b.entry.ordinal;
            })) {
            break;
        }
    }
    if (scene.holdFirst) {
        // Held after its first words, which have reached the lane: the card says "Streaming",
        // not "Waiting for the first token".
        ASSERT_TRUE(waitFor([&] {
            const auto &lanes = controller->state().lanes;
            return held->waiters() == 1 &&
                   std::count_if(lanes.begin(), lanes.end(), [](const ArenaLane &lane) {
                       return lane.isActive &&
                              lane.liveText == "Insertion sort, because the input is ";
                   }) == 1;
        }));
    } else {
        ASSERT_TRUE(waitFor([&] { return !controller->isRunning(); }));
    }

    QWidget frame;
    const testing::ApplicationScheme shownScheme(
        shot.dark ? design::ColorScheme::dark : design::ColorScheme::light, true);
    frame.setAutoFillBackground(true);
    auto *layout = new QVBoxLayout(&frame);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *page = new ArenaSessionView(*model, controller, nullptr, &frame);
    layout->addWidget(page);
    frame.resize(scene.size);
    frame.show();
    page->setMode(scene.mode);
    if (scene.fusion != Fusion::none && scene.fusion != Fusion::setup) {
        const core::ModelRef synthesiser(core::ProviderKind::openAI, "synthesiser");
        page->fusionView()->pick(synthesiser);
        if (scene.fusion == Fusion::running) {
            // Held after its first words, which have reached the page's state.
            ASSERT_TRUE(waitFor([&] {
                return held->waiters() == 1 &&
                       controller->state().fusionLive == "**Agreement.** Both prefer ";
            }));
        } else {
            ASSERT_TRUE(waitFor([&] { return controller->state().fusion.has_value(); }));
        }
        if (scene.fusion == Fusion::error) {
            page->fusionView()->pick(synthesiser);
            ASSERT_TRUE(waitFor([&] { return controller->state().fusionError.has_value(); }));
        }
    }
    // Every answer shown as it stands, and the synthesis's block on screen.
    const auto settled = [&] {
        const auto &lanes = controller->state().lanes;
        const auto &cards =
            scene.mode == ArenaSessionView::Mode::compare ? page->compareCards() : page->cards();
        for (std::size_t i = 0; scene.mode != ArenaSessionView::Mode::fusion && i < lanes.size();
             ++i) {
            const auto &text = lanes[i].isActive ? lanes[i].liveText : lanes[i].entry.text;
            if (i >= cards.size()) {
                return false;
            }
            // A streaming answer is rendered once its card is in view.
            const bool hidden = cards[i]->isAnswerStale() && cards[i]->visibleRegion().isEmpty();
            if (!hidden && cards[i]->body()->answer()->text() != text) {
                return false;
            }
        }
        const char *block = nullptr;
        switch (scene.fusion) {
        case Fusion::none:
            return true;
        case Fusion::setup:
            block = "fusion-start";
            break;
        case Fusion::running:
            block = "fusion-stop";
            break;
        case Fusion::result:
        case Fusion::error:
            block = "fusion-result";
            break;
        }
        const auto *shown = page->findChild<QWidget *>(QString::fromLatin1(block));
        if (shown == nullptr || !shown->isVisible()) {
            return false;
        }
        // Its text placed at the height it takes.
        const auto texts = shown->findChildren<MarkdownView *>();
        return std::all_of(texts.begin(), texts.end(), [](const MarkdownView *text) {
            return !text->isVisible() || text->height() >= text->heightForWidth(text->width());
        });
    };
    ASSERT_TRUE(waitFor(settled));
    QApplication::processEvents();
    if (scene.fusion == Fusion::running) {
        // The card, and the block holding it, as tall as the busy row and the first words ask
        // at their width: an empty text's height cuts the words off below the row.
        const auto *live = page->findChild<QWidget *>(QStringLiteral("fusion-stop"))
                               ->parentWidget()
                               ->parentWidget()
                               ->findChild<MarkdownView *>();
        ASSERT_NE(live, nullptr);
        const QWidget *card = live->parentWidget();
        const QWidget *block = card->parentWidget();
        EXPECT_TRUE(live->isVisible());
        EXPECT_GE(live->height(), live->heightForWidth(live->width()));
        EXPECT_EQ(card->height(), card->heightForWidth(card->width()));
        EXPECT_EQ(block->height(), block->heightForWidth(block->width()));
    }
    const QImage image = ::zorva::testing::renderWidget(frame, 1);
    EXPECT_TRUE(::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR),
                                                   ::zorva::testing::referenceName(shot)));
    held->release();
    QApplication::setFont(standardFont);
    ASSERT_TRUE(waitFor([&] { return !controller->isRunning() && !controller->state().isFusing; }));
    design::Timeline::setFrozenTime(std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Session, ArenaSessionShots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(sessionScenes())),
                         ::zorva::testing::sceneShotName);

} // namespace arenaSessionScreenshotTests
} // namespace
} // namespace zorva::ui::testing
