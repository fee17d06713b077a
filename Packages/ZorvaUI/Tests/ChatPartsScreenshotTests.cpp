// The chat screen's empty state, context notes, banner, jump button and its summary, compare and
// edit sheets against the reference PNGs in screenshots/, at ratio 1 and 2, in both schemes.
#include "AppModelFixture.hpp"
#include "ApplicationScheme.hpp"
#include "LibraryTestSupport.hpp"
#include "Screenshot.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ChatScreen/ContextNotes.hpp"
#include "ZorvaUI/Chat/ChatScreen/ContextSummarySheet.hpp"
#include "ZorvaUI/Chat/ChatScreen/TranscriptParts.hpp"
#include "ZorvaUI/Chat/CodeCompareSheet/CodeCompareSheet.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace chatPartsScreenshotTests {

using core::ModelRef;
using core::ProviderKind;
using design::ColorScheme;

// A frame that holds the scene's widgets at a fixed width, the application in one scheme.
struct Host {
    // Declared first, so the scheme is in force before the frame and its widgets exist, and it is
    // the last member to be destroyed.
    testing::ApplicationScheme scheme;
    std::unique_ptr<QWidget> frame = std::make_unique<QWidget>();
    // The frame owns the layout, and the initialiser reads `frame`, so `frame` has to stay
    // declared above it.
    QVBoxLayout *layout = new QVBoxLayout(frame.get());
    int width = 420;
    // Empty means that the content decides the height. A scene that sets it gets exactly that many
    // pixels.
    std::optional<int> height;

    explicit Host(ColorScheme shown)
        : scheme(shown, true) {
        frame->setAutoFillBackground(true);
        layout->setContentsMargins(12, 12, 12, 12);
        layout->setSpacing(12);
    }
    // Shows the frame and brings it to its final size. Without a fixed height it takes the larger
    // of the height for the width and the hinted height, so a layout whose height doesn't depend
    // on its width, where `heightForWidth` returns -1, falls back to the hint. Calling it again
    // after the content has changed fits the frame anew.
    void settle() {
        frame->show();
        // One pass isn't enough: handling the events of a resize can change the hints that the
        // next resize reads.
        for (int i = 0; i < 4; ++i) {
            frame->resize(width, height.value_or(std::max(frame->heightForWidth(width),
                                                          frame->sizeHint().height())));
            QApplication::processEvents();
        }
    }
};

// All values are fixed, the date too (2026-01-05 15:04 UTC), so the text drawn from them is the
// same on every run. It covers 12 messages, and the closing 1 is the generation.
core::ContextSummary summary() {
    return core::ContextSummary(
        "The user is building a command-line tool in Rust that syncs two folders. They chose "
        "blake3 for hashing and want dry runs by default.",
        12, "m42", core::Date(std::chrono::seconds(1'767'625'440)),
        ModelRef(ProviderKind::openAI, "gpt-writer"), 1);
}

// Waits for the diff of every compare sheet shown.
void diffed(QWidget &frame) {
    // A frame without a compare sheet passes straight through, so the test can call this for each
    // scene that uses a host.
    for (CodeCompareSheet *sheet : frame.findChildren<CodeCompareSheet *>()) {
        // The spy is connected before `hasLines` is asked, so lines that arrive after the check
        // are counted. A sheet that already has its lines must not be waited for, since no further
        // signal needs to come and the wait would run out after ten seconds.
        QSignalSpy arrived(sheet, &CodeCompareSheet::linesChanged);
        if (!sheet->hasLines()) {
            EXPECT_TRUE(arrived.wait(10'000));
        }
    }
}

// An entry sets either `fill` or `window`. The test looks at `window` first and otherwise calls
// `fill`, which throws if it is empty.
struct Scene {
    const char *name;
    ModelRef model;
    std::function<void(Host &, ChatScreen &)> fill;
    // A scene in a window of the screen's own: shows it and returns it in place of the host.
    std::function<QWidget *(ChatScreen &)> window = {};
};

// A user's message as the edit sheet receives it.
persistence::MessageRecord question() {
    persistence::MessageRecord message;
    message.id = "m1";
    message.role = core::PromptMessage::Role::user;
    message.completion.text = "How do I keep two folders in sync with a dry run first?";
    return message;
}

// Built once, on the first call. The instantiation at the end and the test body share this vector,
// and a shot names its scene by its index in it.
const std::vector<Scene> &scenes() {
    static const std::vector<Scene> all = {
        {"empty-state-cloud", ModelRef(ProviderKind::openAI, "gpt-unlisted"),
         [](Host &host, ChatScreen &screen) { host.layout->addWidget(new EmptyState(screen)); }},
        {"empty-state-on-device", ModelRef(ProviderKind::mlx, "tiny-on-device"),
         [](Host &host, ChatScreen &screen) { host.layout->addWidget(new EmptyState(screen)); }},
        {"context-notes", ModelRef(ProviderKind::openAI, "gpt-unlisted"),
         [](Host &host, ChatScreen &screen) {
             // Two notes stand in one picture: one still summarizing with a single message
             // dropped, and one with a finished summary and two parameter notes. Adding them to
             // the layout hands them over to the frame.
             auto *leftOut = new ContextNotes(screen);
             leftOut->render(
                 {.summarizing = true, .dropped = 1, .summary = std::nullopt, .notes = {}});
             auto *summarized = new ContextNotes(screen);
             summarized->render({.summarizing = false,
                                 .dropped = 12,
                                 .summary = summary(),
                                 .notes = {"Temperature is not supported by this model; left out.",
                                           "The output limit was lowered to 8192 tokens."}});
             host.layout->addWidget(leftOut);
             host.layout->addWidget(summarized);
         }},
        {"summary-sheet", ModelRef(ProviderKind::openAI, "gpt-unlisted"),
         [](Host &host, ChatScreen &) {
             // The sheet reaches the frame's edges, without the host's margin of 12.
             host.layout->setContentsMargins(0, 0, 0, 0);
             host.layout->addWidget(
                 new ContextSummarySheet(summary(), QStringLiteral("gpt-writer"), [] {}));
             host.width = 620;
             host.height = 560;
         }},
        {"compare-sheet", ModelRef(ProviderKind::openAI, "gpt-unlisted"),
         [](Host &host, ChatScreen &) {
             host.layout->setContentsMargins(0, 0, 0, 0);
             // The diff isn't ready when the constructor returns; the test waits for it in
             // `diffed` before drawing. The signature of `area` is the same on both sides, while
             // its body line differs and the one-line `main` becomes three lines.
             auto *sheet = new CodeCompareSheet(
                 testJobs(), "fn area(r: f64) -> f64 {\n    3.14 * r * r\n}\n\nfn main() {}\n",
                 "fn area(r: f64) -> f64 {\n    std::f64::consts::PI * r * r\n}\n\n"
                 "fn main() {\n    println!(\"{}\", area(2.0));\n}\n",
                 "rust");
             host.layout->addWidget(sheet);
             host.width = 620;
             host.height = 420;
         }},
        {"compare-no-differences", ModelRef(ProviderKind::openAI, "gpt-unlisted"),
         [](Host &host, ChatScreen &) {
             host.layout->setContentsMargins(0, 0, 0, 0);
             // The two texts differ only in three trailing spaces and a carriage return before the
             // line feed.
             auto *sheet =
                 new CodeCompareSheet(testJobs(), "let x = 1\n", "let x = 1   \r\n", "swift");
             host.layout->addWidget(sheet);
             host.width = 620;
             host.height = 420;
         }},
        {"banner", ModelRef(ProviderKind::openAI, "gpt-unlisted"),
         [](Host &host, ChatScreen &screen) {
             host.layout->addWidget(makeBanner(
                 core::ZorvaError::missingCredential(ProviderKind::openAI), screen.app()));
             host.layout->addWidget(makeBanner(core::ZorvaError::timeout(), screen.app()));
         }},
        {"jump-button", ModelRef(ProviderKind::openAI, "gpt-unlisted"),
         [](Host &host, ChatScreen &) {
             auto *jump = new JumpButton;
             // Fixed at its own hint, so the layout can't stretch the button to the width of the
             // frame.
             jump->setFixedSize(jump->sizeHint());
             host.layout->addWidget(jump);
             jump->present(true, true);
             // Past its transition.
             QTest::qWait(400);
             // The 24 is the left and right margin of the host, 12 each, so the button exactly
             // fills the width that remains.
             host.width = JumpButton::side + 24;
         }},
        {"edit-sheet",
         ModelRef(ProviderKind::openAI, "gpt-unlisted"),
         {},
         [](ChatScreen &screen) -> QWidget * {
             // The sheet is presented from the screen's state, so the state has to change before
             // `editSheet` is asked for. `editText` is read through `s.editing` and therefore has
             // to be set second.
             screen.change([](ChatScreen::State &s) {
                 s.editing = question();
                 s.editText = s.editing->completion.text;
             });
             return screen.editSheet();
         }},
    };
    return all;
}

class ChatPartsScreenshots : public testing::AppModelFixture,
                             public ::testing::WithParamInterface<::zorva::testing::SceneShot> {};

TEST_P(ChatPartsScreenshots, MatchesItsReference) {
    ::zorva::testing::pinScreenshotEnvironment();
    // Text that depends on the default locale, such as a date, would otherwise follow the machine.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    const ::zorva::testing::SceneShot shot = GetParam();
    const Scene &scene = scenes()[shot.scene];
    const persistence::ConversationRecord conversation = persistence::createConversation(
        *store, "", scene.model, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, false,
        std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::Date{});
    // The chat has to be open before `activeChat` is dereferenced below.
    testing::await(open(*model, conversation));
    {
        // The enclosing block destroys the screen before `closeChat` takes away the chat it refers
        // to.
        ChatScreen screen(*model, *model->activeChat());
        const ColorScheme scheme = shot.dark ? ColorScheme::dark : ColorScheme::light;
        // Needed for window scenes too, because its constructor puts the application in the
        // scheme. It is declared after the screen so that its widgets, which were given a
        // reference to the screen, are destroyed first.
        Host host(scheme);
        QImage image;
        if (scene.window) {
            // A caret that never blinks draws the same in every shot.
            QApplication::setCursorFlashTime(0);
            QWidget *window = scene.window(screen);
            ASSERT_NE(window, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            QApplication::processEvents();
            image = ::zorva::testing::renderWidget(*window, shot.ratio);
        } else {
            scene.fill(host, screen);
            host.settle();
            // The lines change what the sheet has to lay out, hence one `settle` to show the
            // frame, then the wait, then another `settle` before the drawing.
            diffed(*host.frame);
            host.settle();
            image = ::zorva::testing::renderWidget(*host.frame, shot.ratio);
        }
        const QString name = ::zorva::testing::referenceName(shot);
        EXPECT_TRUE(
            ::zorva::testing::matchesReference(image, QStringLiteral(ZORVA_SCREENSHOT_DIR), name));
    }
    closeChat(*model);
}

// A new entry in `scenes()` is picked up here by itself, but it needs its reference images to
// pass.
INSTANTIATE_TEST_SUITE_P(Scenes, ChatPartsScreenshots,
                         ::testing::ValuesIn(::zorva::testing::sceneShots(scenes(), {1, 2})),
                         ::zorva::testing::sceneShotName);

} // namespace chatPartsScreenshotTests
} // namespace
} // namespace zorva::ui
