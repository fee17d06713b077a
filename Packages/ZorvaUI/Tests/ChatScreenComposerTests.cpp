// The composer inside the real chat screen, on the real application model and chat controller
// over a store file in a private data folder, offscreen.
#include "AppModelFixture.hpp"
#include "LibraryTestSupport.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/Composer/ChipButton.hpp"
#include "ZorvaUI/Chat/Composer/Composer.hpp"
#include "ZorvaUI/Chat/Composer/ComposerAttachments.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Chat/Composer/ContextMeter.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"

#include <QElapsedTimer>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace zorva::ui {
namespace {
namespace chatScreenComposerTests {

using core::ModelRef;
using core::ProviderKind;

// Serves events until the condition holds. The condition is checked before the clock, so one that
// already holds returns at once without handling an event. Running out of time adds a failure that
// doesn't end the test, so the expectations after the call still run.
bool waitFor(const std::function<bool()> &done) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > 30'000) {
            ADD_FAILURE() << "condition not reached";
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

class ChatScreenComposerTest : public testing::AppModelFixture {
protected:
    ChatScreenComposerTest() {
        // The two local models differ in the reasoning capability: "tiny" is used where the
        // thinking toggle must be hidden and "thinker" where it must show.
        core::ModelInfo thinker = testing::model(ProviderKind::mlx, "thinker");
        thinker.capabilities.insert(core::Capability::reasoning);
        model->library().setLocalModels({testing::model(ProviderKind::mlx, "tiny"), thinker});
    }
    // The screen works on the model and chat of the base fixture, so it has to go before they do.
    ~ChatScreenComposerTest() override { screen.reset(); }

    // Opens a new conversation with the model and shows it in a new screen. The returned composer
    // belongs to `screen`, so it is gone once another call replaces that screen.
    Composer &open(const ModelRef &ref) {
        const persistence::ConversationRecord record = persistence::createConversation(
            *store, "", ref, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, false,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
        // Qualified because this method's own name hides the free function.
        testing::await(ui::open(*model, record));
        // `EXPECT` rather than `ASSERT`, since the fatal form returns without a value and can't be
        // used in a function that has a result.
        EXPECT_NE(model->activeChat(), nullptr);
        screen = std::make_unique<ChatScreen>(*model, *model->activeChat());
        screen->resize(640, 560);
        screen->show();
        // Lets the pending show and layout events run before a test asks what is visible.
        QApplication::processEvents();
        auto *composer = qobject_cast<Composer *>(screen->composer());
        EXPECT_NE(composer, nullptr);
        return *composer;
    }

    std::unique_ptr<ChatScreen> screen;
};

TEST_F(ChatScreenComposerTest, TheMembersComeFromTheScreenAndTheController) {
    Composer &composer = open(ModelRef(ProviderKind::mlx, "tiny"));
    ChatController &chat = screen->chat();
    EXPECT_EQ(composer.objectName(), QStringLiteral("composer"));
    // The label is the library's name for the model, not its identifier "tiny".
    EXPECT_EQ(composer.modelChip()->label(), QStringLiteral("tiny (listed)"));
    EXPECT_TRUE(composer.onDeviceBadge()->isVisible());
    EXPECT_FALSE(composer.thinkingToggle()->isVisible());
    EXPECT_DOUBLE_EQ(composer.contextMeter()->fraction(), chat.contextFraction());
    EXPECT_EQ(composer.sendButton()->objectName(), QStringLiteral("composer-send"));

    // The draft is tied both ways: typing reaches the screen's state, and a change of the state
    // replaces the text of the field.
    QTest::keyClicks(composer.field(), QStringLiteral("draft"));
    EXPECT_EQ(screen->state().draftText, "draft");
    screen->change([](ChatScreen::State &s) { s.draftText = "from the screen"; });
    EXPECT_EQ(composer.field()->toPlainText(), QStringLiteral("from the screen"));
    EXPECT_TRUE(composer.sendButton()->isEnabled());

    // The chip opens "Model for this chat".
    composer.modelChip()->click();
    EXPECT_TRUE(screen->state().showModelPicker);
    EXPECT_NE(screen->modelPickerSheet(), nullptr);
    screen->change([](ChatScreen::State &s) { s.showModelPicker = false; });

    // Errors become error toasts.
    QMimeData nothing;
    (void)composer.attachments().paste(nothing);
    // `nothing` carries no data in any format, so the paste can attach nothing, and its message
    // has to reach the application as a toast.
    ASSERT_TRUE(model->toast().has_value());
    EXPECT_EQ(model->toast()->kind, design::Toast::Kind::error);
    EXPECT_EQ(model->toast()->text.toStdString(), ComposerAttachments::nothingToPasteMessage);
}

TEST_F(ChatScreenComposerTest, ReturnEmptiesTheComposerAtOnce) {
    Composer &composer = open(ModelRef(ProviderKind::mlx, "tiny"));
    QTest::keyClicks(composer.field(), QStringLiteral("first line"));
    // With Shift, Return breaks the line; without it, further down, it sends.
    QTest::keyClick(composer.field(), Qt::Key_Return, Qt::ShiftModifier);
    QTest::keyClicks(composer.field(), QStringLiteral("second"));
    EXPECT_EQ(screen->state().draftText, "first line\nsecond");
    const auto tick = screen->state().scrollTick;
    QTest::keyClick(composer.field(), Qt::Key_Return);
    // Checked without serving events first, so the draft has to be emptied within the key press
    // and not when the message has been stored.
    EXPECT_EQ(screen->state().draftText, "");
    EXPECT_EQ(composer.field()->toPlainText(), QString());
    EXPECT_EQ(screen->state().scrollTick, tick + 1);
}

TEST_F(ChatScreenComposerTest, TheThinkingToggleWritesTheConversation) {
    Composer &composer = open(ModelRef(ProviderKind::mlx, "thinker"));
    ChatController &chat = screen->chat();
    ChipButton *toggle = composer.thinkingToggle();
    ASSERT_TRUE(toggle->isVisible());
    // "thinker" runs on the device as well, but the toggle takes the place of the badge.
    EXPECT_FALSE(composer.onDeviceBadge()->isVisible()) << "the toggle, also on the device";
    EXPECT_FALSE(toggle->isChecked());
    toggle->click();
    // The click is written to the conversation asynchronously, and the toggle follows the
    // conversation, so each is waited for in turn.
    waitFor([&] { return chat.conversation().parameters.reasoning.has_value(); });
    EXPECT_EQ(chat.conversation().parameters.reasoning, core::ReasoningEffort::medium);
    waitFor([&] { return toggle->isChecked(); });
    toggle->click();
    // Switching off removes the value altogether rather than storing a lower effort.
    waitFor([&] { return !chat.conversation().parameters.reasoning.has_value(); });
    waitFor([&] { return !toggle->isChecked(); });
}

TEST_F(ChatScreenComposerTest, AnUndescribedCloudModelShowsItsIdentifierAlone) {
    // The library holds no entry for this model, so there is no name to show and no capability
    // that would bring up the toggle, and a cloud model gets no badge.
    Composer &composer = open(ModelRef(ProviderKind::openAI, "gpt-unknown-model"));
    EXPECT_EQ(composer.modelChip()->label(), QStringLiteral("gpt-unknown-model"));
    EXPECT_EQ(composer.modelChip()->accessibleName(), QStringLiteral("Model: gpt-unknown-model"));
    EXPECT_FALSE(composer.thinkingToggle()->isVisible());
    EXPECT_FALSE(composer.onDeviceBadge()->isVisible());
}

} // namespace chatScreenComposerTests
} // namespace
} // namespace zorva::ui
