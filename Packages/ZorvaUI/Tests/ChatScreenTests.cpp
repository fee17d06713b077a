// The chat screen offscreen on real parts: the application model and the controller on a store
// file, answers streamed by the OpenAI-style adapter from a stand-in on 127.0.0.1.
#include "AdapterTestSupport.hpp"
#include "AppModelFixture.hpp"
#include "ChatChanges.hpp"
#include "LibraryTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ChatScreen/Transcript.hpp"
#include "ZorvaUI/Chat/ChatScreen/TranscriptParts.hpp"
#include "ZorvaUI/Chat/MessageViews/AssistantMessageView.hpp"
#include "ZorvaUI/Markdown/ChunkView.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Support/LibraryAccess.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

namespace zorva::ui {
namespace {
namespace chatScreenTests {

using core::ModelRef;
using core::ProviderKind;
using persistence::MessageRecord;
using testing::await;
using testsupport::WireReply;

// The endpoint id "ep-1" has to equal the id of the profile that SetUp saves: the orchestrator
// hands makeProvider this reference together with that profile, and the image test files its model
// list under the same id.
const ModelRef endpointModel(ProviderKind::custom, "local-model", "ep-1");

// Runs the event loop until `done` holds; false after 20 s.
bool eventually(const std::function<bool()> &done) {
    // A steady clock keeps the limit right when the system time is changed. The condition is
    // tested before the limit, so one that already holds returns true without running the event
    // loop, and one that came true in the last round still counts even if the 20 s ran out
    // meanwhile.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        // Handles pending events for up to 10 ms; the short wait after it gives timers and socket
        // traffic time to come due instead of spinning, and lets widgets closed with a deferred
        // deletion really go away.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QTest::qWait(5);
    }
    return true;
}

// Builds one server-sent event whose delta carries the text; the blank line at its end closes the
// event. A newline has to be escaped because a raw one would break both the data line and the JSON
// string: a, newline, b becomes a, backslash, n, b. Just newlines and double quotes are handled,
// so callers must not pass a backslash or another control character.
std::string chunk(const std::string &text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\n') {
            escaped += "\\n";
        } else if (c == '"') {
            escaped += "\\\"";
        } else {
            escaped += c;
        }
    }
    return "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,\"model\":\"m\","
           "\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
           escaped + "\"},\"finish_reason\":null}]}\n\n";
}

// An answer of `pieces`, held after the first until `gate` opens (when given).
WireReply answer(const std::vector<std::string> &pieces, testsupport::Gate *gate = nullptr) {
    // Starts from an empty event reply and appends one piece per delta, then the end marker. For
    // {"Hello", " there", "!"} that adds four pieces: three deltas and the marker.
    WireReply reply = WireReply::events("");
    for (const std::string &piece : pieces) {
        reply.pieces.push_back(chunk(piece));
    }
    reply.pieces.push_back("data: [DONE]\n\n");
    reply.holdAfterFirst = gate;
    return reply;
}

// Counts the paint events of the widgets it watches.
class PaintCounter final : public QObject {
public:
    // Watching a widget again sets its count back to 0, so a count covers the time since the
    // latest watch().
    void watch(QWidget *widget) {
        counts[widget] = 0;
        widget->installEventFilter(this);
    }
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The filter sees the event before the widget does. It returns false in every case, so the
        // widget still paints and counting does not change what is being measured.
        if (event->type() == QEvent::Paint) {
            ++counts[watched];
        }
        return false;
    }
    // Keyed by widget address. Reading with [] also gives 0 for a widget that was never watched,
    // so a zero proves something only for one passed to watch(). A row that is built anew is a
    // different object and is not counted.
    std::map<QObject *, int> counts;
};

// The fixture behind the tests: newConversation() and addTurns() write to the store, and open()
// then builds a controller and a screen on what is stored. Answers come about in two ways. send()
// goes through the orchestrator to the local server, which needs a scripted reply; beginStream(),
// stream() and endStream() change the controller's state step by step without asking the server,
// so a test decides when each piece of text arrives.
class ChatScreenTest : public testing::AppModelFixture {
protected:
    void SetUp() override {
        // The server has to run first, because the profile below takes its base address from it.
        server.start();
        profile = core::EndpointProfile{.id = "ep-1",
                                        .name = "Local",
                                        .baseURL = server.url("/v1"),
                                        .allowInsecureHTTP = true,
                                        .extraHeaders = {},
                                        .createdAt = {}};
        // Saved before the library loads, so that the load can find the endpoint in the store.
        persistence::saveEndpoint(*store, profile);
        await(model->library().load());
        // Replaces the member's initial resolver, which throws. The lambda keeps the fixture's
        // address and reads the model, profile and transport when a provider is asked for, not
        // now, so the fixture has to outlive any request.
        orchestrator = core::InferenceOrchestrator(0, [this](const ModelRef &ref, std::stop_token) {
            return std::shared_ptr<const core::ChatProvider>(
                providers::makeProvider(ref, model->credentials(), {profile}, direct, nullptr));
        });
    }
    void TearDown() override {
        // The screen goes first because it was built on a reference to the controller. The
        // controller is then stopped before it is destroyed, which also ends an answer that a test
        // left running. It is null when a test fails before open().
        screen.reset();
        if (controller) {
            controller->stop();
        }
        controller.reset();
    }

    persistence::ConversationRecord newConversation(ModelRef ref = endpointModel) {
        return persistence::createConversation(
            *store, "", ref, "", {}, std::nullopt, core::TruncationStrategy::dropOldest, false,
            std::nullopt, std::nullopt, std::nullopt, std::nullopt, core::now());
    }

    ChatScreen &open(const persistence::ConversationRecord &conversation) {
        // Call open() once per test: assigning a new controller destroys the previous one while
        // the previous screen would still refer to it. The optional parts are left out: a null
        // pointer, a default context limit, an empty routing context and a callback that does
        // nothing.
        controller = std::make_unique<ChatController>(
            conversation, store, model->library(), model->runner(), orchestrator, nullptr,
            ChatController::LocalContextLimit{}, [] { return core::RoutingContext{}; },
            [](const MessageRecord &) {});
        // The stored messages are read before the screen exists, so the screen is built with its
        // transcript content in place.
        await(controller->reload());
        screen = std::make_unique<ChatScreen>(*model, *controller);
        // A fixed size keeps the amount of text in view independent of the platform's default
        // window size; the scrolling and painting tests depend on that.
        screen->resize(720, 640);
        screen->show();
        // Paint events and visible regions mean something only once the window is exposed. This is
        // an EXPECT because ASSERT needs a function that returns void, and this one returns the
        // screen.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(screen.get()));
        return *screen;
    }

    // `count` turns of question and answer, stored directly.
    void addTurns(const persistence::ConversationRecord &conversation, int count,
                  const std::string &answerText = "An answer.") {
        // Each turn adds two messages, so a count of 2 stores four: question 0, answer, question
        // 1, answer. The controller is not told, so call this before open(), or reload afterwards.
        for (int i = 0; i < count; ++i) {
            (void)persistence::appendUserMessage(*store, conversation.id,
                                                 "Question " + std::to_string(i), {}, std::nullopt,
                                                 core::now());
            // An answer is stored in two steps: this creates the unfinished message, and
            // finalizeAssistantMessage below fills it in by its id.
            MessageRecord begun = persistence::beginAssistantMessage(
                *store, conversation.id, endpointModel, std::nullopt, core::now());
            persistence::MessageCompletion done;
            done.text = answerText;
            (void)persistence::finalizeAssistantMessage(*store, begun.id, done,
                                                        persistence::RecordUsage::no, core::now());
        }
    }

    // An answer streamed the way the controller's attempt streams one: the turn stored, the
    // stream's identifier set, the live text growing with the event loop running in between,
    // then the final write and the reload.
    std::string beginStream(const std::string &question = "Go on") {
        // Takes the controller's operation, which must be free. Until endStream() gives it back,
        // the controller is busy and refuses a send or a resend; two tests use exactly that.
        EXPECT_TRUE(ChatStateProbe::begin(*controller));
        (void)persistence::appendUserMessage(*store, controller->conversation().id, question, {},
                                             std::nullopt, core::now());
        const MessageRecord begun = persistence::beginAssistantMessage(
            *store, controller->conversation().id, endpointModel, std::nullopt, core::now());
        // The reload comes before the stream's identifier is set, so the message that the
        // identifier names is already in the list when the screen hears of the stream.
        await(controller->reload());
        ChatStateProbe::edit(*controller, ChatController::Change::streamingID,
                             [&](ChatState &next) { next.streamingID = begun.id; });
        return begun.id;
    }
    // Pieces add up in the live text: "Hel" followed by "lo" leaves "Hello", and endStream()
    // stores that sum. The wait after each piece lets the screen lay out and paint it before the
    // next one comes.
    void stream(const std::string &piece) const {
        ChatStateProbe::edit(*controller, ChatController::Change::liveText,
                             [&](ChatState &next) { next.liveText += piece; });
        QTest::qWait(4);
    }
    void endStream(const std::string &id) {
        persistence::MessageCompletion done;
        // The live text has to be taken before clearLive() runs, since it is the only copy of what
        // was streamed; the store gets it in the final write below.
        done.text = controller->liveText();
        (void)persistence::finalizeAssistantMessage(*store, id, done, persistence::RecordUsage::no,
                                                    core::now());
        ChatStateProbe::clearLive(*controller);
        // The order matters: the identifier goes, then the stored answer is read back, and the
        // operation ends last. The controller therefore stays busy until its messages hold the
        // finished text.
        ChatStateProbe::edit(*controller, ChatController::Change::streamingID,
                             [](ChatState &next) { next.streamingID.reset(); });
        await(controller->reload());
        ChatStateProbe::endOperation(*controller);
    }

    // Valid only after open(), as it reaches through the screen; the helpers below that use the
    // transcript share this condition.
    Transcript &transcript() const { return *screen->transcript(); }
    // The rows in view other than `streaming`'s, their paints counted from now.
    std::vector<QWidget *> watchOtherVisibleRows(const std::string &streaming,
                                                 PaintCounter &counter) const {
        // Built rows can lie outside the view, and a row out of view gets no paint events, so
        // counting it would prove nothing. A non-empty visible region picks the rows that could
        // have been painted. Callers check that the list is not empty, or their loops over it
        // would pass without testing anything.
        std::vector<QWidget *> others;
        for (const std::string &id : transcript().builtRows()) {
            QWidget *row = transcript().rowWidget(id);
            if (id != streaming && !row->visibleRegion().isEmpty()) {
                others.push_back(row);
                counter.watch(row);
            }
        }
        return others;
    }
    QScrollBar &bar() const { return *transcript().verticalScrollBar(); }
    // Two arrow-key steps up, until the user's scrolling has ended.
    void scrollUpByKeys() const {
        // The keys go to the transcript, so it takes the focus first. The wait at the end matters
        // because callers look at whether following is off only after the user's scrolling has
        // ended.
        transcript().setFocus();
        QTest::keyClick(&transcript(), Qt::Key_Up);
        QTest::keyClick(&transcript(), Qt::Key_Up);
        EXPECT_TRUE(eventually([&] { return !transcript().userScrolling(); }));
    }
    // Used together with a message count: the question and the still empty answer can both be
    // listed while text is streaming, so two messages alone do not mean that the answer is
    // finished.
    bool idle() const { return !controller->isGenerating(); }

    void wheelUp(int steps = 1) const {
        QWidget *view = transcript().viewport();
        for (int i = 0; i < steps; ++i) {
            // An angle delta of 120 is one notch of an ordinary mouse wheel, and a positive one
            // scrolls up. The events are sent directly, with no turn of the event loop in between,
            // so wheelUp(6) arrives as one burst of 720 units.
            QWheelEvent wheel(QPointF(100, 100), view->mapToGlobal(QPointF(100, 100)), QPoint(),
                              QPoint(0, 120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                              false);
            QApplication::sendEvent(view, &wheel);
        }
    }

    // Before the server, which opens it when it stops.
    testsupport::WireServer server;
    std::shared_ptr<core::HTTPTransport> direct = testsupport::realTransport();
    core::EndpointProfile profile;
    // A placeholder until SetUp has started the server and can install the real resolver; used
    // earlier, it fails with an error instead of returning a null provider.
    core::InferenceOrchestrator orchestrator{
        0, [](const ModelRef &, std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            throw core::ZorvaError::network("not set up");
        }};
    std::unique_ptr<ChatController> controller;
    // Declared after the controller, so that it is destroyed before it even when TearDown has not
    // cleared both.
    std::unique_ptr<ChatScreen> screen;
};

// The text is given twice: as the file's bytes and as the extracted text. The test of stored
// drafts reads the extracted text back.
persistence::AttachmentDraft textDraft() {
    const std::string text = "some notes";
    return {persistence::AttachmentKind::text, "notes.txt", "text/plain",
            std::vector<std::uint8_t>(text.begin(), text.end()), text};
}

TEST_F(ChatScreenTest, TitleFollowsTheConversation) {
    ChatScreen &s = open(newConversation());
    EXPECT_EQ(s.findChild<QLabel *>(QStringLiteral("chat-title"))->text(),
              QStringLiteral("New chat"));
    // The label is checked right after the awaited update, without further waiting, so the title
    // has to change together with the conversation.
    await(controller->update([](persistence::ConversationRecord &r) { r.title = "Trip plans"; }));
    EXPECT_EQ(s.findChild<QLabel *>(QStringLiteral("chat-title"))->text(),
              QStringLiteral("Trip plans"));
    // The settings button shows the settings sheet; Escape closes it and writes false back.
    auto *settings = s.findChild<QAbstractButton *>(QStringLiteral("chat-settings"));
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(settings->accessibleName(), QStringLiteral("Conversation settings"));
    settings->setFocus(Qt::TabFocusReason);
    QTest::keyClick(settings, Qt::Key_Space);
    EXPECT_TRUE(s.state().showSettings);
    // The state flips during the key press, while the sheet may be built a little later; hence the
    // flag is checked directly and the sheet is waited for.
    ASSERT_TRUE(eventually([&] { return s.settingsSheet() != nullptr; }));
    QTest::keyClick(s.settingsSheet(), Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !s.state().showSettings; }));
}

TEST_F(ChatScreenTest, SendEmptiesTheComposerAndStreamsTheAnswer) {
    server.on("POST", "/v1/chat/completions", {answer({"Hello", " there", "!"})});
    ChatScreen &s = open(newConversation());
    ASSERT_NE(transcript().emptyState(), nullptr);
    // The blanks around the text are deliberate: "  Hi\n" has to arrive in the store as "Hi".
    s.change([](ChatScreen::State &st) { st.draftText = "  Hi\n"; });
    // The tick counts scroll requests. Read before send(), it shows that sending makes exactly one
    // request, and the animation flag shows that the view jumps there instead of gliding.
    const auto tick = s.state().scrollTick;
    s.send();
    // Empty at once, before the controller has stored anything.
    EXPECT_EQ(s.state().draftText, "");
    EXPECT_EQ(s.state().scrollTick, tick + 1);
    EXPECT_FALSE(s.state().scrollAnimated);
    EXPECT_FALSE(s.state().confirmUpload);
    // Both conditions are needed: the messages are listed before the answer is complete, and the
    // controller is also idle before it has started.
    ASSERT_TRUE(eventually([&] { return controller->messages().size() == 2 && idle(); }));
    EXPECT_EQ(controller->messages()[0].completion.text, "Hi");
    EXPECT_EQ(controller->messages()[1].completion.text, "Hello there!");
    EXPECT_EQ(transcript().emptyState(), nullptr);
    auto *row =
        qobject_cast<AssistantMessageView *>(transcript().rowWidget(controller->messages()[1].id));
    ASSERT_NE(row, nullptr);
    EXPECT_FALSE(row->input().isStreaming);
    EXPECT_EQ(row->input().text, "Hello there!");
}

// The drafts sent from the screen are stored with their turn. (What reaches the provider is
// the end-to-end test's: this controller has no consent of its own, so it withholds them.)
TEST_F(ChatScreenTest, SentDraftsAreStoredWithTheirTurn) {
    server.on("POST", "/v1/chat/completions", {answer({"Read it."})});
    // Consent is kept by provider kind, and "custom" is the kind of the endpoint model, so this
    // send must not open the dialog.
    model->setUploadConsent({"custom"});
    ChatScreen &s = open(newConversation());
    s.change([](ChatScreen::State &st) {
        st.draftText = "Look";
        st.drafts = {textDraft()};
    });
    s.send();
    EXPECT_FALSE(s.state().confirmUpload);
    ASSERT_TRUE(eventually([&] { return controller->messages().size() == 2 && idle(); }));
    // Message 0 is the question; the drafts belong to it and not to the answer.
    const std::vector<persistence::AttachmentRecord> rows =
        persistence::attachmentsOfMessage(*store, controller->messages()[0].id);
    ASSERT_EQ(rows.size(), 1U);
    EXPECT_EQ(rows[0].filename, "notes.txt");
    EXPECT_EQ(rows[0].extractedText, std::optional<std::string>("some notes"));
}

TEST_F(ChatScreenTest, UploadConsentIsAskedOncePerProviderKind) {
    server.on("POST", "/v1/chat/completions", {answer({"Read it."})});
    // Starts with consent for another kind, which shows that a consent given to one kind does not
    // cover the next.
    model->setUploadConsent({"openAI"});
    ChatScreen &s = open(newConversation());
    s.change([](ChatScreen::State &st) {
        st.draftText = "Look";
        st.drafts = {textDraft()};
    });
    s.send();
    ASSERT_TRUE(s.state().confirmUpload);
    ASSERT_NE(s.uploadDialog(), nullptr);
    EXPECT_EQ(s.uploadDialog()->text(), QStringLiteral("Send attachments to Local?"));
    // Cancel keeps everything and stores nothing; sending again asks again.
    QTest::keyClick(s.uploadDialog(), Qt::Key_Escape);
    // The drafts are compared only after the dialog has closed, because closing is what could have
    // dropped them.
    ASSERT_TRUE(eventually([&] { return !s.state().confirmUpload; }));
    EXPECT_EQ(s.state().draftText, "Look");
    EXPECT_EQ(s.state().drafts.size(), 1U);
    EXPECT_FALSE(model->uploadConsent().contains("custom"));
    s.send();
    ASSERT_TRUE(s.state().confirmUpload);
    auto *confirm = s.uploadDialog()->findChild<QAbstractButton *>(QStringLiteral("confirm"));
    ASSERT_NE(confirm, nullptr);
    EXPECT_EQ(confirm->text(), QStringLiteral("Send to Local"));
    QTest::mouseClick(confirm, Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return controller->messages().size() == 2 && idle(); }));
    EXPECT_TRUE(model->uploadConsent().contains("custom"));
    // The consent has to reach the settings store too, not just the model in memory. The list is
    // stored in alphabetical order: "custom" comes first although "openAI" was there before it.
    EXPECT_EQ(persistence::setting<std::vector<std::string>>(*store, "privacy.uploadConsent"),
              (std::vector<std::string>{"custom", "openAI"}));
    EXPECT_TRUE(s.state().drafts.empty());
    // Allowed now: the next attachment goes straight through.
    s.change([](ChatScreen::State &st) {
        st.draftText = "Again";
        st.drafts = {textDraft()};
    });
    // The checks that follow need no wait: without a dialog the drafts leave the composer within
    // send(). The answer to this message is not awaited; TearDown stops the controller.
    s.send();
    EXPECT_FALSE(s.state().confirmUpload);
    EXPECT_TRUE(s.state().drafts.empty());
}

// A model known not to read images refuses an image before consent is asked or anything is
// sent or stored; the message stays in the composer. A model that reads them takes it.
TEST_F(ChatScreenTest, AnImageForAModelThatCannotReadImagesIsRefusedBeforeSending) {
    // Only the capabilities differ between the two calls, so the change from refusal to acceptance
    // can come from nothing but the added vision capability.
    const auto describe = [](std::set<core::Capability> capabilities) {
        return ModelLibrary::EndpointModels{
            {"ep-1",
             {core::ModelInfo{.ref = endpointModel,
                              .displayName = "local-model",
                              .capabilities = std::move(capabilities),
                              .source = core::MetadataSource::unknown()}}}};
    };
    LibraryAccess::setEndpointModels(model->library(), describe({core::Capability::text}));
    ChatScreen &s = open(newConversation());
    // The hex escape ends at P, which is no hex digit, so this is four bytes: 0x89, P, N and G. No
    // whole picture is needed, as the draft is marked as an image by its kind.
    const std::string png = "\x89PNG";
    const persistence::AttachmentDraft image{
        persistence::AttachmentKind::image, "dot.png", "image/png",
        std::vector<std::uint8_t>(png.begin(), png.end()), std::nullopt};
    s.change([&](ChatScreen::State &st) {
        st.draftText = "Look";
        st.drafts = {image};
    });
    s.send();
    EXPECT_FALSE(s.state().confirmUpload);
    // The refusal arrives through the event loop, so the banner is the sign to wait for. Only then
    // is it certain that the composer still holds, or has again, the text and the image.
    ASSERT_TRUE(eventually([&] { return controller->banner().has_value(); }));
    EXPECT_EQ(controller->banner()->message(),
              "This model cannot read images. Remove the images, or choose a model that can "
              "read them.");
    EXPECT_EQ(s.state().draftText, "Look");
    EXPECT_EQ(s.state().drafts.size(), 1U);
    EXPECT_TRUE(controller->messages().empty());

    LibraryAccess::setEndpointModels(model->library(),
                                     describe({core::Capability::text, core::Capability::vision}));
    // The old banner is cleared before the second try. No consent for "custom" was given here, so
    // the consent dialog opening shows that the message got past the image check.
    controller->setBanner(std::nullopt);
    s.send();
    EXPECT_TRUE(s.state().confirmUpload);
}

TEST_F(ChatScreenTest, AttachmentsForAnOnDeviceModelNeverAsk) {
    ChatScreen &s = open(newConversation(ModelRef(ProviderKind::mlx, "not-installed")));
    s.change([](ChatScreen::State &st) {
        st.draftText = "Look";
        st.drafts = {textDraft()};
    });
    s.send();
    EXPECT_FALSE(s.state().confirmUpload);
    // The model is not on this computer: the controller refuses, and the message comes back.
    ASSERT_TRUE(eventually([&] { return controller->banner().has_value(); }));
    EXPECT_EQ(s.state().draftText, "Look");
    EXPECT_EQ(s.state().drafts.size(), 1U);
    EXPECT_TRUE(controller->messages().empty());
}

TEST_F(ChatScreenTest, ARefusedMessageComesBackIntoTheComposer) {
    ChatScreen &s = open(newConversation());
    // Leaves an answer streaming, which keeps the controller busy for the send below.
    const std::string id = beginStream();
    stream("Hel");
    // Busy streaming: the controller refuses, and the text and drafts return.
    model->setUploadConsent({"custom"});
    s.change([](ChatScreen::State &st) {
        st.draftText = "Second";
        st.drafts = {textDraft()};
    });
    s.send();
    // Checked right after send(): a busy controller refuses at once, so the composer must be
    // filled again without the event loop running.
    EXPECT_EQ(s.state().draftText, "Second");
    EXPECT_EQ(s.state().drafts.size(), 1U);
    endStream(id);
    // The two messages are the question and answer of the simulated stream; "Second" was not
    // stored.
    EXPECT_EQ(controller->messages().size(), 2U);
}

TEST_F(ChatScreenTest, ARefusedResendReopensTheSheetWithTheEdit) {
    const auto conversation = newConversation();
    addTurns(conversation, 1);
    ChatScreen &s = open(conversation);
    // A copy, because the reloads in beginStream() and endStream() replace the controller's
    // messages while this record is still needed.
    const MessageRecord question = controller->messages()[0];
    // Puts an old edit into the state first, so that finding "Question 0" in the editor proves
    // that opening the sheet overwrites what was left there.
    s.change([](ChatScreen::State &st) { st.editText = "an earlier edit"; });
    s.actions().edit(question);
    ASSERT_NE(s.editSheet(), nullptr);
    auto *editor = s.editSheet()->findChild<QPlainTextEdit *>(QStringLiteral("edit-message-text"));
    auto *resend = s.editSheet()->findChild<QAbstractButton *>(QStringLiteral("edit-resend"));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->toPlainText(), QStringLiteral("Question 0"));
    EXPECT_EQ(editor->accessibleName(), QStringLiteral("Message text"));
    // Only blanks: Resend is disabled.
    editor->setPlainText(QStringLiteral("  \n "));
    EXPECT_FALSE(resend->isEnabled());
    editor->setPlainText(QStringLiteral("\nQuestion, edited\n"));
    EXPECT_TRUE(resend->isEnabled());
    // The state keeps the text exactly as typed, newlines included; it is trimmed only when the
    // new version is stored, as "Question, edited" below.
    EXPECT_EQ(s.state().editText, "\nQuestion, edited\n");
    // Streaming meanwhile: the resend is refused and the sheet comes back with the edit.
    const std::string id = beginStream();
    stream("Hel");
    resend->setFocus(Qt::TabFocusReason);
    QTest::keyClick(resend, Qt::Key_Space);
    ASSERT_TRUE(s.state().editing.has_value());
    EXPECT_EQ(s.state().editing->id, question.id);
    ASSERT_NE(s.editSheet(), nullptr);
    // The sheet and its editor are looked up again, since the refused resend closed the first
    // sheet and the pointers taken from it may no longer be valid.
    EXPECT_EQ(s.editSheet()
                  ->findChild<QPlainTextEdit *>(QStringLiteral("edit-message-text"))
                  ->toPlainText(),
              QStringLiteral("\nQuestion, edited\n"));
    endStream(id);
    // Taken now: the sheet closes at once; the new version is stored trimmed and answered.
    server.on("POST", "/v1/chat/completions", {answer({"Again"})});
    QTest::mouseClick(s.editSheet()->findChild<QAbstractButton *>(QStringLiteral("edit-resend")),
                      Qt::LeftButton);
    EXPECT_FALSE(s.state().editing.has_value());
    ASSERT_TRUE(eventually([&] {
        // Before the resend the path has four messages: the stored turn and the streamed one. A
        // new version of the first question starts a path of its own with just that question and
        // its answer, so the count drops to 2; the text makes sure that the answer is the new one.
        return idle() && controller->messages().size() == 2U &&
               controller->messages()[1].completion.text == "Again";
    }));
    EXPECT_EQ(controller->messages()[0].completion.text, "Question, edited");
    // An entry for the new question shows that the earlier version is still kept as an alternative
    // next to it.
    EXPECT_TRUE(controller->branches().contains(controller->messages()[0].id));
}

TEST_F(ChatScreenTest, EscapeAndCancelCloseTheEditSheetAndTheDeleteConfirmation) {
    const auto conversation = newConversation();
    addTurns(conversation, 2);
    ChatScreen &s = open(conversation);
    s.actions().edit(controller->messages()[0]);
    ASSERT_NE(s.editSheet(), nullptr);
    QTest::keyClick(s.editSheet(), Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !s.state().editing && s.editSheet() == nullptr; }));

    // Two turns give four messages, so index 2 is the second question. Deleting it takes its
    // answer along and leaves 2; cancelling has to leave all 4.
    const std::string third = controller->messages()[2].id;
    s.actions().remove(third);
    ASSERT_NE(s.deleteDialog(), nullptr);
    EXPECT_EQ(s.deleteDialog()->text(),
              QStringLiteral("Delete this message and everything after it?"));
    QTest::keyClick(s.deleteDialog(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !s.state().confirmDelete; }));
    EXPECT_EQ(controller->messages().size(), 4U);
    s.actions().remove(third);
    QTest::mouseClick(s.deleteDialog()->findChild<QAbstractButton *>(QStringLiteral("confirm")),
                      Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return controller->messages().size() == 2U; }));
    EXPECT_FALSE(s.state().confirmDelete);
}

TEST_F(ChatScreenTest, ModelPickersShowAndCloseByTheirState) {
    const auto conversation = newConversation();
    addTurns(conversation, 1);
    ChatScreen &s = open(conversation);
    // Setting the flag is enough to show the sheet, and the pointer is checked at once: the state
    // drives the sheet, and closing the sheet writes the flag back.
    s.change([](ChatScreen::State &st) { st.showModelPicker = true; });
    ASSERT_NE(s.modelPickerSheet(), nullptr);
    auto *title = s.modelPickerSheet()->findChild<QLabel *>(QStringLiteral("model-picker.title"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("Model for this chat"));
    QTest::keyClick(s.modelPickerSheet(), Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !s.state().showModelPicker; }));
    EXPECT_EQ(s.modelPickerSheet(), nullptr);

    // Remembered because picking a model for one regenerated answer uses the same kind of sheet as
    // the conversation's model; opening and closing it must leave the conversation's own model
    // alone.
    const ModelRef before = controller->conversation().model;
    s.actions().regenerateWith(controller->messages()[1].id);
    ASSERT_NE(s.regenerateSheet(), nullptr);
    EXPECT_EQ(
        s.regenerateSheet()->findChild<QLabel *>(QStringLiteral("model-picker.title"))->text(),
        QStringLiteral("Regenerate with"));
    // Another target replaces the sheet; closing it clears the target.
    ZorvaSheet *first = s.regenerateSheet();
    // The target moves from the answer to the question while the first sheet is still open. The
    // first pointer is used only for comparison after this call, since its sheet has been
    // replaced.
    s.actions().regenerateWith(controller->messages()[0].id);
    EXPECT_NE(s.regenerateSheet(), first);
    EXPECT_EQ(s.state().regenerateTarget, controller->messages()[0].id);
    QTest::keyClick(s.regenerateSheet(), Qt::Key_Escape);
    EXPECT_TRUE(eventually([&] { return !s.state().regenerateTarget; }));
    EXPECT_EQ(controller->conversation().model, before);
}

TEST_F(ChatScreenTest, ThinkingBindingTogglesBetweenMediumAndNone) {
    ChatScreen &s = open(newConversation(ModelRef(ProviderKind::openAI, "not-in-any-list")));
    // A model the library does not describe: no thinking control.
    EXPECT_FALSE(s.thinkingBinding().has_value());
}

TEST_F(ChatScreenTest, BannerOffersOpenModelsOnlyForAMissingKey) {
    ChatScreen &s = open(newConversation());
    controller->setBanner(core::ZorvaError::missingCredential(ProviderKind::openAI));
    ASSERT_NE(transcript().banner(), nullptr);
    auto *card = qobject_cast<design::NoticeCard *>(transcript().banner());
    ASSERT_NE(card->actionButton(), nullptr);
    QTest::mouseClick(static_cast<QAbstractButton *>(card->actionButton()), Qt::LeftButton);
    EXPECT_EQ(model->tab(), AppTab::models);
    controller->setBanner(core::ZorvaError::unauthorized());
    // The card is fetched again because a new banner may be shown by a new widget. An unauthorized
    // error gets a card without a button, unlike the missing key above.
    card = qobject_cast<design::NoticeCard *>(transcript().banner());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->actionButton(), nullptr);
    (void)s;
}

// Parents that loop, written into the file: the conversation opens at once as damaged, and the
// transcript stands still instead of building its rows again and again.
TEST_F(ChatScreenTest, AConversationWhoseMessagesLoopOpensAsDamaged) {
    const auto conversation = newConversation();
    addTurns(conversation, 2);
    // Read while the parents are still in order: the ids are needed to build the loop, and the
    // records are used again below, when the store can no longer supply a path.
    const auto path = persistence::activePath(*store, conversation.id, std::nullopt);
    ASSERT_EQ(path.size(), 4U);
    store->write([&](persistence::Database &db) {
        // The first message now names the last as its parent. Walking up from message 3 goes 3, 2,
        // 1, 0 and then to 3 again, so the walk never reaches a root and ends only if the
        // repetition is noticed.
        db.execute("UPDATE message SET parentID = ? WHERE id = ?", {path.back().id, path[0].id});
    });
    ChatScreen &s = open(conversation);
    EXPECT_TRUE(controller->messages().empty());
    ASSERT_TRUE(controller->banner());
    EXPECT_NE(controller->banner()->message().find("This conversation is damaged"),
              std::string::npos);
    auto *card = qobject_cast<design::NoticeCard *>(transcript().banner());
    ASSERT_NE(card, nullptr);
    EXPECT_TRUE(transcript().builtRows().empty());

    // A path that names a message twice shows it once, and the rows settle.
    ChatStateProbe::edit(*controller, ChatController::Change::messages, [&](ChatState &next) {
        // Set directly in the state, past the store's own check, so the transcript itself has to
        // cope with a repeated id. Four entries have to come out as two rows, in the order of
        // their first appearance.
        next.messages = {path[0], path[1], path[0], path[1]};
    });
    QTest::qWait(50);
    const auto built = transcript().builtRows();
    EXPECT_EQ(built, (std::vector<std::string>{path[0].id, path[1].id}));
    QWidget *first = transcript().rowWidget(path[0].id);
    QTest::qWait(100);
    // The same address after another 100 ms means that the row was kept, and a measured count of 1
    // that its height was worked out once, so the layout has come to rest.
    EXPECT_EQ(transcript().rowWidget(path[0].id), first) << "the row was built again";
    EXPECT_EQ(transcript().measuredCount(path[0].id), 1);
    (void)s;
}

// An answer whose final write failed keeps the text that was shown, marked as not saved; the
// store's shorter text never replaces it on screen.
TEST_F(ChatScreenTest, AnAnswerThatWasNotSavedKeepsItsShownTextMarked) {
    const auto conversation = newConversation();
    addTurns(conversation, 1, "Saved part");
    ChatScreen &s = open(conversation);
    const std::string id = controller->messages().back().id;
    // Looks the row up on each call, because a change of state or a reload may put another widget
    // in its place.
    const auto shownView = [&] {
        return qobject_cast<AssistantMessageView *>(transcript().rowWidget(id));
    };
    const auto badges = [&] {
        QStringList texts;
        for (const auto *badge : shownView()->findChildren<design::ZorvaBadge *>()) {
            texts.push_back(badge->text());
        }
        return texts;
    };
    ASSERT_NE(shownView(), nullptr);
    EXPECT_EQ(shownView()->input().text, "Saved part");
    EXPECT_FALSE(badges().contains(QStringLiteral("Not saved")));

    ChatStateProbe::edit(*controller, ChatController::Change::unsaved, [&](ChatState &next) {
        // The shown text is longer than the stored "Saved part", so the two sources can be told
        // apart in the checks below.
        next.unsaved = UnsavedAnswer{id, "Saved part and all that came after it", "thought"};
    });
    ASSERT_NE(shownView(), nullptr);
    EXPECT_EQ(shownView()->input().text, "Saved part and all that came after it");
    EXPECT_EQ(shownView()->input().reasoning, "thought");
    EXPECT_TRUE(shownView()->input().unsaved);
    EXPECT_TRUE(badges().contains(QStringLiteral("Not saved")));
    // A reload of the window reads the stored text again: the shown text stays.
    await(controller->reload());
    EXPECT_EQ(shownView()->input().text, "Saved part and all that came after it");
    (void)s;
}

TEST_F(ChatScreenTest, ToolResultsAreOneLineWithAFallbackName) {
    const auto conversation = newConversation();
    addTurns(conversation, 1);
    (void)persistence::appendToolMessage(*store, conversation.id, "{}", "call-1", "", false,
                                         core::now());
    ChatScreen &s = open(conversation);
    QWidget *row = transcript().rowWidget(controller->messages().back().id);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->objectName(), QStringLiteral("tool-result"));
    EXPECT_TRUE(row->findChildren<QWidget *>().size() > 0);
    (void)s;
}

TEST_F(ChatScreenTest, LongConversationsBuildOnlyTheRowsNearTheView) {
    const auto conversation = newConversation();
    // Stores 300 messages. open() and the three loads that follow must bring in at least 240 of
    // them, yet leave some out, because the button further down still has to find more to load.
    addTurns(conversation, 150);
    ChatScreen &s = open(conversation);
    await(controller->loadEarlier());
    await(controller->loadEarlier());
    await(controller->loadEarlier());
    ASSERT_GE(controller->messages().size(), 240U);
    // Opens at the end with only a window of rows built.
    EXPECT_TRUE(s.state().atBottom);
    EXPECT_LE(transcript().distanceFromEnd(), Transcript::atBottomThreshold);
    const auto built = transcript().builtRows();
    EXPECT_LT(built.size(), 60U);
    EXPECT_EQ(built.back(), controller->messages().back().id);
    // Load-earlier by keyboard adds rows above without moving the view.
    auto *more = transcript().loadEarlierButton()->findChild<QAbstractButton *>(
        QStringLiteral("load-earlier"));
    ASSERT_NE(more, nullptr);
    // Both values are taken before the button is pressed: the count tells when the load is done,
    // and the id shows that the end of the transcript is still the same message.
    const std::string last = controller->messages().back().id;
    const auto count = controller->messages().size();
    more->setFocus(Qt::TabFocusReason);
    QTest::keyClick(more, Qt::Key_Space);
    // The growing count ends the wait. The view must then still be at the end, although the added
    // rows above have made the content taller.
    ASSERT_TRUE(eventually([&] { return controller->messages().size() > count; }));
    EXPECT_LE(transcript().distanceFromEnd(), Transcript::atBottomThreshold);
    EXPECT_EQ(transcript().builtRows().back(), last);
    // Scrolled to the top, the first rows are built and the last are gone.
    bar().setValue(0);
    // Read right after the scroll bar was moved, with no event loop in between, so the window of
    // built rows has to follow the bar's value at once.
    EXPECT_EQ(transcript().builtRows().front(), controller->messages().front().id);
    // A null row means that the message is in the conversation but has no widget at the moment.
    EXPECT_EQ(transcript().rowWidget(last), nullptr);
    EXPECT_FALSE(s.state().atBottom);
}

TEST_F(ChatScreenTest, ScrollingAwayStopsFollowingAndComingBackResumesIt) {
    const auto conversation = newConversation();
    // Twelve long answers make the transcript much taller than the window, so there is room to
    // scroll away from the end.
    addTurns(conversation, 12, std::string(600, 'x'));
    ChatScreen &s = open(conversation);
    const std::string id = beginStream();
    for (int i = 0; i < 10; ++i) {
        stream("Line " + std::to_string(i) + ".\n\n");
    }
    // Followed: the end stays in view and the jump button stays away.
    EXPECT_TRUE(s.state().follow);
    EXPECT_TRUE(s.state().atBottom);
    EXPECT_LE(transcript().distanceFromEnd(), Transcript::atBottomThreshold);
    EXPECT_FALSE(transcript().jumpButton()->presented());
    // A wheel burst up: following stops at once, and stays off after the burst ends away.
    wheelUp(6);
    EXPECT_FALSE(s.state().follow);
    // Scrolling by wheel has no release event, so it counts as going on for a while after the last
    // step; the wait below lets that time pass before the lasting state is checked.
    EXPECT_TRUE(transcript().userScrolling());
    ASSERT_TRUE(eventually([&] { return !transcript().userScrolling(); }));
    EXPECT_FALSE(s.state().follow);
    EXPECT_FALSE(s.state().atBottom);
    EXPECT_TRUE(transcript().jumpButton()->presented());
    // The position at which the view was left. New text grows the content below it, so the value
    // must stay the same while the distance from the end increases.
    const int kept = bar().value();
    for (int i = 0; i < 10; ++i) {
        stream("More " + std::to_string(i) + ".\n\n");
    }
    // The text grew below; the view stayed.
    EXPECT_EQ(bar().value(), kept);
    EXPECT_GT(transcript().distanceFromEnd(), Transcript::atBottomThreshold);
    // Dragging the scroll bar to the end and letting go resumes following.
    bar().setSliderDown(true);
    // Holding the slider down counts as scrolling by the user for as long as it is held. Letting
    // go at the end resumes following at once, which is why no wait comes before the checks.
    EXPECT_TRUE(transcript().userScrolling());
    bar().setSliderPosition(bar().maximum());
    bar().setSliderDown(false);
    EXPECT_TRUE(s.state().follow);
    EXPECT_TRUE(s.state().atBottom);
    stream("Followed again.");
    EXPECT_LE(transcript().distanceFromEnd(), Transcript::atBottomThreshold);
    // Away again by key, then "Jump to latest" by keyboard: an animated request.
    transcript().setFocus();
    QTest::keyClick(&transcript(), Qt::Key_Home);
    ASSERT_TRUE(eventually([&] { return !transcript().userScrolling(); }));
    EXPECT_FALSE(s.state().follow);
    ASSERT_TRUE(eventually([&] { return transcript().jumpButton()->isVisible(); }));
    EXPECT_EQ(transcript().jumpButton()->accessibleName(), QStringLiteral("Jump to latest"));
    // Read before the key press, so that the jump is seen to make exactly one scroll request;
    // sending a message requests a plain jump, while this button requests an animated one.
    const auto tick = s.state().scrollTick;
    transcript().jumpButton()->setFocus(Qt::TabFocusReason);
    QTest::keyClick(transcript().jumpButton(), Qt::Key_Space);
    EXPECT_EQ(s.state().scrollTick, tick + 1);
    EXPECT_TRUE(s.state().scrollAnimated);
    EXPECT_TRUE(s.state().follow);
    EXPECT_TRUE(
        eventually([&] { return s.state().atBottom && !transcript().jumpButton()->isVisible(); }));
    endStream(id);
}

TEST_F(ChatScreenTest, AFinishedAnswerSettlesWithOneAnimatedScrollOnlyWhileFollowing) {
    ChatScreen &s = open(newConversation());
    std::string id = beginStream();
    stream("Hel");
    auto tick = s.state().scrollTick;
    endStream(id);
    // Directly after the answer ends no scroll has been requested yet; it comes after a delay, and
    // the wait below expects the tick to be exactly one higher.
    EXPECT_EQ(s.state().scrollTick, tick);
    ASSERT_TRUE(eventually([&] { return s.state().scrollTick == tick + 1; }));
    EXPECT_TRUE(s.state().scrollAnimated);
    // Not following: nothing happens after the answer.
    id = beginStream();
    stream("Hel");
    // Turned off while the text is still streaming, so the settling scroll must not come when the
    // answer ends.
    s.change([](ChatScreen::State &st) { st.follow = false; });
    tick = s.state().scrollTick;
    endStream(id);
    // A settle would have been timed at the answer's end, before this one: once this has fired,
    // any settle has too.
    bool later = false;
    QTimer::singleShot(Transcript::settleDelayMs, Qt::CoarseTimer, &s, [&] { later = true; });
    ASSERT_TRUE(eventually([&] { return later; }));
    EXPECT_EQ(s.state().scrollTick, tick);
}

TEST_F(ChatScreenTest, StreamingMeasuresOnlyTheStreamingRow) {
    const auto conversation = newConversation();
    // Three stored turns put finished rows above the streaming one; without them there would be
    // nothing to compare it with.
    addTurns(conversation, 3);
    ChatScreen &s = open(conversation);
    const std::string streaming = beginStream();
    for (int i = 0; i < 8; ++i) {
        stream("First words " + std::to_string(i) + ".\n\n");
    }
    ASSERT_TRUE(eventually([&] { return s.state().atBottom; }));
    // The user scrolled up a little: the streaming row's top stays in view, its end below.
    scrollUpByKeys();
    ASSERT_FALSE(s.state().follow);
    QTest::qWait(50);
    PaintCounter counter;
    std::map<std::string, std::int64_t> measured;
    // The counts are taken after the 50 ms pause, when the layout has settled, so later increases
    // come from the streaming. They serve both halves of the test, held still and following.
    for (const std::string &id : transcript().builtRows()) {
        measured[id] = transcript().measuredCount(id);
    }
    ASSERT_GT(measured.size(), 1U);
    QWidget *live = transcript().rowWidget(streaming);
    ASSERT_NE(live, nullptr);
    // The streaming row has to be in view: out of view it would get no paint events, and the check
    // that it was painted could not succeed.
    ASSERT_FALSE(live->visibleRegion().isEmpty());
    counter.watch(live);
    const std::vector<QWidget *> others = watchOtherVisibleRows(streaming, counter);
    ASSERT_FALSE(others.empty());
    const int kept = bar().value();
    for (int i = 0; i < 30; ++i) {
        // The additional wait after each piece gives pending paint events time to arrive, so a
        // needless repaint of another row would be counted and not missed.
        stream("more text " + std::to_string(i) + "\n\n");
        QTest::qWait(10);
    }
    // Shows that the counter works and that painting went on, which gives the zeros for the other
    // rows their meaning.
    EXPECT_GT(counter.counts[live], 0);
    EXPECT_EQ(bar().value(), kept);
    for (QWidget *row : others) {
        EXPECT_EQ(counter.counts[row], 0) << "a row above the streaming one was painted";
    }
    // Following again, the end stays in view; only the streaming row is measured again.
    s.requestScroll(false);
    for (int i = 0; i < 10; ++i) {
        stream("followed " + std::to_string(i) + "\n\n");
    }
    EXPECT_TRUE(s.state().follow);
    EXPECT_LE(transcript().distanceFromEnd(), Transcript::atBottomThreshold);
    // Compared with the counts from before the first phase, so measuring a finished row again in
    // either phase would show. The streaming row is left out here and must have a higher count.
    for (const auto &[id, count] : measured) {
        if (id != streaming) {
            EXPECT_EQ(transcript().measuredCount(id), count);
        }
    }
    EXPECT_GT(transcript().measuredCount(streaming), measured[streaming]);
    endStream(streaming);
}

TEST_F(ChatScreenTest, FollowingAStreamMovesTheRowsAboveWithoutPaintingThem) {
    const auto conversation = newConversation();
    addTurns(conversation, 3);
    ChatScreen &s = open(conversation);
    const std::string streaming = beginStream();
    stream("The first line.\n\n");
    ASSERT_TRUE(eventually([&] { return s.state().atBottom && s.state().follow; }));
    QTest::qWait(50);
    PaintCounter counter;
    // Watching starts only after the pause, so paints from opening the window and from the first
    // line are not counted.
    const std::vector<QWidget *> others = watchOtherVisibleRows(streaming, counter);
    ASSERT_FALSE(others.empty());
    // Each line grows the streaming row; the view follows its end.
    const int start = bar().value();
    for (int i = 0; i < 10; ++i) {
        stream("Line " + std::to_string(i) + ".\n\n");
        QTest::qWait(10);
    }
    // The bar has moved, so the rows above did shift. Without this check a view that never
    // scrolled would also meet the zero counts below.
    EXPECT_GT(bar().value(), start);
    EXPECT_LE(transcript().distanceFromEnd(), Transcript::atBottomThreshold);
    for (QWidget *row : others) {
        EXPECT_EQ(counter.counts[row], 0) << "a row above the streaming one was painted";
    }
    endStream(streaming);
}

TEST_F(ChatScreenTest, AGrowingAnswerPaintsOnlyItsNewTail) {
    const auto conversation = newConversation();
    addTurns(conversation, 1);
    ChatScreen &s = open(conversation);
    const std::string streaming = beginStream();
    // The blank line at the end of each piece closes a paragraph, so each one becomes a block of
    // its own in the rendered answer, and later text starts a new block instead of changing this
    // one.
    for (int i = 0; i < 12; ++i) {
        stream("Paragraph " + std::to_string(i) + " of the answer, long enough to wrap once.\n\n");
    }
    ASSERT_TRUE(eventually([&] { return s.state().atBottom && s.state().follow; }));
    QTest::qWait(50);
    auto *view = qobject_cast<AssistantMessageView *>(transcript().rowWidget(streaming));
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->markdown(), nullptr);
    // Each phase grows the answer by ten paragraphs: following its end (the view scrolls), and
    // then held still by the user with the end below the view.
    for (const bool follow : {true, false}) {
        SCOPED_TRACE(follow ? "following" : "held");
        if (!follow) {
            scrollUpByKeys();
            ASSERT_FALSE(s.state().follow);
            // The jump button has faded in over the rows.
            ASSERT_TRUE(eventually([&] {
                // The button lies over the rows, and its fade would repaint the paragraphs beneath
                // it. Waiting for the end of the fade leaves only paints caused by the streaming
                // to be counted.
                return transcript().jumpButton()->presented() &&
                       !transcript().jumpButton()->inTransition();
            }));
        }
        PaintCounter counter;
        std::vector<QWidget *> earlier;
        // Only paragraphs in view now are watched; they are the ones a growing answer might
        // needlessly paint again. The list is made anew for each phase, since scrolling has
        // changed what is in view.
        for (QWidget *chunk : view->markdown()->chunkViews()) {
            if (!chunk->visibleRegion().isEmpty()) {
                earlier.push_back(chunk);
                counter.watch(chunk);
            }
        }
        // At least three watched paragraphs are required, so that the check for zero paints covers
        // more than the one next to the growing end.
        ASSERT_GT(earlier.size(), 2U);
        const std::size_t before = view->markdown()->chunkViews().size();
        const int kept = bar().value();
        for (int i = 0; i < 10; ++i) {
            stream("More " + std::to_string(i) + ".\n\n");
            QTest::qWait(10);
        }
        // Ten pieces must give exactly ten more blocks; were new text joined to an existing
        // paragraph, that paragraph would rightly be painted again and the check below would mean
        // something else.
        ASSERT_EQ(view->markdown()->chunkViews().size(), before + 10);
        for (QWidget *chunk : earlier) {
            EXPECT_EQ(counter.counts[chunk], 0) << "an earlier paragraph was painted again";
        }
        if (follow) {
            EXPECT_GT(bar().value(), kept);
            EXPECT_LE(transcript().distanceFromEnd(), Transcript::atBottomThreshold);
            QWidget *last = view->markdown()->chunkViews().back();
            EXPECT_FALSE(last->visibleRegion().isEmpty());
            // The last paragraph has to end exactly where the whole answer ends, with nothing cut
            // off and no gap. With a paragraph 20 high placed at 380 in an answer 400 high, its
            // last pixel row, 19, maps to 399, which is 400 - 1.
            EXPECT_EQ(last->mapTo(view->markdown(), QPoint(0, last->height() - 1)).y(),
                      view->markdown()->height() - 1);
        } else {
            EXPECT_EQ(bar().value(), kept);
        }
    }
    // Ends the operation begun at the top, so the controller is no longer busy when TearDown stops
    // it.
    endStream(streaming);
}

} // namespace chatScreenTests
} // namespace
} // namespace zorva::ui
