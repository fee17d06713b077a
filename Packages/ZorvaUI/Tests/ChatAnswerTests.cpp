// Answers end to end on the real controller, its real attempt and a store file: the registry's
// real adapters against a vendor stand-in on 127.0.0.1, through the real orchestrator.
#include "AdapterTestSupport.hpp"
#include "ChatChanges.hpp"
#include "ChatTestSupport.hpp"
#include "WireServer.hpp"
#include "ZorvaCore/Budget/CostEstimate.hpp"
#include "ZorvaCore/Credentials/CredentialAccount.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaLocal/LocalRuntimeMonitor/LocalRuntimeMonitor.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/BranchEditing.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaProviders/ProviderRegistry/ProviderRegistry.hpp"
#include "ZorvaUI/Chat/Finishing/ChatFinishing.hpp"
#include "ZorvaUI/Chat/Routing/ChatRouting.hpp"
#include "ZorvaUI/Chat/Sending/ChatSending.hpp"
#include "ZorvaUI/ModelLibrary/CachedModels.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"

#include <QCoreApplication>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace zorva::ui {
namespace {
namespace chatAnswerTests {

using core::ModelRef;
using core::ProviderKind;
using core::ZorvaError;
using persistence::MessageRecord;
using persistence::MessageStatus;
using testing::await;
using testsupport::fixture;
using testsupport::WireReply;

const ModelRef claude(ProviderKind::anthropic, "claude-opus-5");
// The endpoint id must equal the id of the profile saved in SetUp(), or no endpoint would be found
// for this model.
const ModelRef local(ProviderKind::custom, "local-model", "ep-1");

// A chunk stream that sends "Hel" and then waits for the test's gate before it ends.
WireReply heldAfterFirstDelta() {
    // Starts from an empty event stream for its status and headers, then replaces the body. The
    // hold falls between pieces, so the delta and the end marker must stay two separate ones.
    // Callers set the gate themselves.
    WireReply held = WireReply::events("");
    held.pieces = {"data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
                   "\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"Hel\"},"
                   "\"finish_reason\":null}]}\n\n",
                   "data: [DONE]\n\n"};
    return held;
}

class ChatAnswers : public testing::ChatTest {
protected:
    void SetUp() override {
        // Started first, since the transport and the profile below both take their address from
        // server.url().
        server.start();
        // Vendors reach the stand-in through the transport; the endpoint names it itself.
        transport = std::make_shared<testsupport::StandInTransport>(server.url(""));
        profile = core::EndpointProfile{.id = "ep-1",
                                        .name = "Local",
                                        .baseURL = server.url("/v1"),
                                        .allowInsecureHTTP = true,
                                        .extraHeaders = {},
                                        .createdAt = {}};
        // The endpoint and the key are stored before the library loads. Tests that change either
        // one later load it again for the change to be seen.
        persistence::saveEndpoint(*store, profile);
        credentials->setSecret("test-key-for-the-wire",
                               core::CredentialAccount::provider(ProviderKind::anthropic));
        await(library->load());
        orchestrator = core::InferenceOrchestrator(0, [this](const ModelRef &ref, std::stop_token) {
            return std::shared_ptr<const core::ChatProvider>(providers::makeProvider(
                ref, credentials, {profile},
                ref.provider == ProviderKind::custom ? direct : transport, nullptr));
        });
    }

    ChatController &openAnswering(const persistence::ConversationRecord &conversation) {
        ChatController &c = open(conversation);
        // Attached before the reload, so no announcement of this controller goes uncounted.
        announcements = std::make_unique<QSignalSpy>(&c, &ChatController::announced);
        await(c.reload());
        return c;
    }

    // A streaming answer begun under a user message, as generate() leaves it.
    MessageRecord begun(ChatController &c, const ModelRef &model) {
        (void)persistence::appendUserMessage(*store, c.conversation().id, "Hi there", {},
                                             std::nullopt, clock.now());
        MessageRecord assistant = persistence::beginAssistantMessage(
            *store, c.conversation().id, model, std::nullopt, clock.now());
        // The rows above were written straight to the store, so the controller has to read them
        // again.
        await(c.reload());
        return assistant;
    }

    // Runs the event loop until the answer's first text shows.
    static bool firstDeltaShown(ChatController &c) {
        // The spy exists before the first look at the text, and the text is checked again after
        // each signal because changed also reports other things. The 20 seconds apply to each
        // wait, not to the whole loop.
        QSignalSpy live(&c, &ChatController::changed);
        while (c.liveText().empty()) {
            if (!live.wait(20000)) {
                return false;
            }
        }
        return true;
    }
    // Sends a question whose answer shows "Hel" and then waits; the answer's id, empty when it
    // never showed.
    std::string answerShowingFirstDelta() {
        WireReply held = heldAfterFirstDelta();
        // The test keeps no hold on this gate, so the reply stays open while the test works on the
        // controller.
        held.holdAfterFirst = &server.newGate();
        server.on("POST", "/v1/chat/completions", {held});
        ChatController &c = openAnswering(newConversation(local));
        (void)c.send("Hi there", {});
        return firstDeltaShown(c) ? *c.streamingID() : std::string();
    }
    // The id must belong to a stored message, as the optional is taken without a check.
    [[nodiscard]] MessageRecord stored(const std::string &id) const {
        return *persistence::message(*store, id);
    }
    [[nodiscard]] QString lastAnnouncement() const {
        return announcements->isEmpty() ? QString() : announcements->last().at(0).toString();
    }
    // Checks every mark of an answer under way together: the busy flag, the streaming id, the task
    // and the live text.
    void expectIdle(const ChatController &c) const {
        EXPECT_FALSE(c.isBusy());
        EXPECT_FALSE(c.streamingID());
        EXPECT_EQ(c.task(), nullptr);
        EXPECT_EQ(c.liveText(), "");
    }

    // Before the server, which opens it when it stops.
    testsupport::Gate gone;
    testsupport::WireServer server;
    std::shared_ptr<core::HTTPTransport> transport;
    std::shared_ptr<core::HTTPTransport> direct = testsupport::realTransport();
    core::EndpointProfile profile;
    std::unique_ptr<QSignalSpy> announcements;
};

TEST_F(ChatAnswers, ManualSendStoresTitlesAndAnswers) {
    server.on("POST", "/v1/chat/completions", {WireReply::events(fixture("custom/stream.sse"))});
    ChatController &c = openAnswering(newConversation(local));
    testing::ChangeSpy busy(c, ChatController::Change::isBusy);
    testing::ChangeSpy streaming(c, ChatController::Change::streamingID);
    // The surrounding blanks are cut before storing: "  Hi there\n" becomes "Hi there", which also
    // serves as the title.
    await(c.send("  Hi there\n", {}));
    expectIdle(c);
    ASSERT_EQ(c.messages().size(), 2U);
    EXPECT_EQ(c.messages()[0].completion.text, "Hi there");
    const MessageRecord &answer = c.messages()[1];
    EXPECT_EQ(answer.completion.text, "Hello");
    EXPECT_EQ(answer.completion.status, MessageStatus::complete)
        << (answer.completion.error ? answer.completion.error->message() : "");
    EXPECT_EQ(answer.model, local);
    EXPECT_FALSE(c.lastRoute());
    EXPECT_EQ(c.conversation().title, "Hi there");
    ASSERT_EQ(finished.size(), 1U);
    EXPECT_EQ(finished[0].id, answer.id);
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Answer finished."));
    EXPECT_EQ(announcements->count(), 1);
    // Each goes on and off once: busy rises and falls, and the streaming id is set and cleared. A
    // higher count would mean extra changes within a single answer.
    EXPECT_EQ(busy.count(), 2);
    EXPECT_EQ(streaming.count(), 2);
    ASSERT_EQ(server.received().size(), 1U);
    EXPECT_NE(server.received()[0].body.find("Hi there"), std::string::npos);
}

TEST_F(ChatAnswers, RoutedAnswerFallsBackToAnotherWireFormat) {
    server.on("POST", "/v1/messages",
              {WireReply{.status = 429,
                         .headers = {{"retry-after", "7"}},
                         .pieces = {R"({"type":"error","error":{"type":"rate_limit_error",)"
                                    R"("message":"Slow down"}})"}}});
    server.on("POST", "/v1/chat/completions", {WireReply::events(fixture("custom/stream.sse"))});
    ChatController &c = openAnswering(newConversation(claude));
    // The answer is begun by hand and run() is called directly, so that the test can supply the
    // decision with its list of fallbacks. send() would make its own choice.
    const MessageRecord assistant = begun(c, claude);
    core::RouteDecision decision{.record =
                                     core::RouteRecord{.mode = core::RoutingMode::balanced,
                                                       .task = core::TaskKind::chat,
                                                       .selected = claude,
                                                       .selectedName = "Claude",
                                                       .location = core::ExecutionLocation::cloud,
                                                       .reasons = {"Balanced"},
                                                       .estimatedCostUSD = std::nullopt,
                                                       .fallbackHistory = {},
                                                       .decidedAt = clock.now()},
                                 .fallbacks = {local},
                                 .rejected = {}};
    testing::ChangeSpy routes(c, ChatController::Change::lastRoute);
    await(c.run(assistant, decision));
    expectIdle(c);
    const MessageRecord saved = stored(assistant.id);
    EXPECT_EQ(saved.completion.text, "Hello");
    EXPECT_EQ(saved.completion.status, MessageStatus::complete);
    EXPECT_EQ(saved.model, local);
    ASSERT_TRUE(saved.completion.route);
    const core::RouteRecord &route = *saved.completion.route;
    // The model that failed moves into the history with the reason, while selected and location
    // now describe the one that answered: the cloud becomes the user's own server. The reasons of
    // the first decision stay.
    ASSERT_EQ(route.fallbackHistory.size(), 1U);
    EXPECT_EQ(route.fallbackHistory[0].model, displayName(*library, claude));
    EXPECT_EQ(route.fallbackHistory[0].reason, ZorvaError::rateLimited().title());
    EXPECT_EQ(route.selected, local);
    EXPECT_EQ(route.location, core::ExecutionLocation::ownServer);
    EXPECT_EQ(route.reasons, std::vector<std::string>{"Balanced"});
    EXPECT_EQ(c.lastRoute(), route);
    EXPECT_EQ(routes.count(), 2);
    // One request went to each wire format: the refused one and the one that answered.
    EXPECT_EQ(server.received().size(), 2U);
    EXPECT_EQ(library->recents().front(), local.id());
}

TEST_F(ChatAnswers, RateLimitWithoutFallbackIsSavedAsFailed) {
    server.on("POST", "/v1/messages",
              {WireReply{.status = 429,
                         .headers = {{"retry-after", "7"}},
                         .pieces = {R"({"type":"error","error":{"type":"rate_limit_error",)"
                                    R"("message":"Slow down"}})"}}});
    ChatController &c = openAnswering(newConversation(claude));
    await(c.send("Hi there", {}));
    expectIdle(c);
    const MessageRecord &answer = c.messages().back();
    EXPECT_EQ(answer.completion.status, MessageStatus::failed);
    ASSERT_TRUE(answer.completion.error);
    EXPECT_EQ(answer.completion.error->errorCase(), ZorvaError::Case::rateLimited);
    // Read from the "retry-after" header of the reply, "7", as seconds.
    EXPECT_EQ(answer.completion.error->retryAfter(), 7.0);
    // The failure belongs to the answer and is stored with it, so no banner is raised. The answer
    // is still announced and still counts as finished.
    EXPECT_FALSE(c.banner());
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("The answer failed. ") +
                                      QString::fromStdString(ZorvaError::rateLimited().title()));
    EXPECT_EQ(finished.size(), 1U);
}

TEST_F(ChatAnswers, FailureAfterPartialTextDoesNotFallBack) {
    server.on("POST", "/v1/chat/completions",
              {WireReply::events(fixture("chat/in-stream-error.sse"))});
    ChatController &c = openAnswering(newConversation(local));
    const MessageRecord assistant = begun(c, local);
    core::RouteDecision decision{
        .record = core::RouteRecord{.mode = core::RoutingMode::balanced,
                                    .task = core::TaskKind::chat,
                                    .selected = local,
                                    .selectedName = "Local",
                                    .location = core::ExecutionLocation::ownServer,
                                    .reasons = {},
                                    .estimatedCostUSD = std::nullopt,
                                    .fallbackHistory = {},
                                    .decidedAt = clock.now()},
        .fallbacks = {claude},
        .rejected = {}};
    await(c.run(assistant, decision));
    const MessageRecord saved = stored(assistant.id);
    EXPECT_EQ(saved.completion.status, MessageStatus::failed);
    EXPECT_EQ(saved.completion.text, "Partial");
    // Whether text has arrived decides this. "Partial" had already come, so the listed fallback is
    // not asked and the server sees one request. The 429 in the routed test came before any text,
    // and there the fallback was used.
    EXPECT_TRUE(saved.completion.route->fallbackHistory.empty());
    EXPECT_EQ(saved.model, local);
    EXPECT_EQ(server.received().size(), 1U);
}

TEST_F(ChatAnswers, StopMidStreamKeepsWhatArrived) {
    WireReply held = heldAfterFirstDelta();
    testsupport::Gate &release = server.newGate();
    held.holdAfterFirst = &release;
    held.clientGone = &gone;
    server.on("POST", "/v1/chat/completions", {held});
    ChatController &c = openAnswering(newConversation(local));
    // The future is kept instead of awaited, because the answer cannot end while the gate is shut.
    QFuture<void> answer = c.send("Hi there", {});
    ASSERT_TRUE(firstDeltaShown(c));
    EXPECT_EQ(c.liveText(), "Hel");
    EXPECT_TRUE(c.isGenerating());
    EXPECT_NE(c.task(), nullptr);
    c.stop();
    // Completes while the server still holds the reply, so stopping does not depend on the other
    // side sending anything more.
    await(answer);
    // Let go of the held reply: its next write finds the connection closed.
    release.open();
    EXPECT_TRUE(gone.wait());
    expectIdle(c);
    const MessageRecord &saved = c.messages().back();
    EXPECT_EQ(saved.completion.status, MessageStatus::stopped);
    EXPECT_EQ(saved.completion.text, "Hel");
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Answer stopped."));
}

// The disk fills once the question is stored: the answer's first write fails and says so at once,
// the answer goes on, and when its final write fails too what was shown stays, marked unsaved.
TEST_F(ChatAnswers, AFullDiskMidAnswerIsToldAtOnceAndKeepsWhatWasShown) {
    // The text is placed in the JSON unescaped, so it must hold no quotes, backslashes or line
    // breaks. The words built below are letters, digits and spaces.
    const auto delta = [](const std::string &text) {
        return "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
               "\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
               text + "\"},\"finish_reason\":null}]}\n\n";
    };
    std::string words;
    // Ends at the first length of 98,304 bytes or more, which has to stay well above the room left
    // in the store below.
    for (int i = 0; words.size() < 96 * 1024; ++i) {
        words += "word" + std::to_string(i) + " ";
    }
    WireReply held = WireReply::events("");
    held.pieces = {delta(words), delta("The end."), "data: [DONE]\n\n"};
    testsupport::Gate &release = server.newGate();
    held.holdAfterFirst = &release;
    server.on("POST", "/v1/chat/completions", {held});
    ChatController &c = openAnswering(newConversation(local));
    // Room for the question and the answer's empty row, none for the answer's text.
    store->write([](persistence::Database &db) {
        // SQLite keeps max_page_count for each connection, so it is set through the store's own. A
        // store of 40 pages may grow to 52; at the default page size of 4,096 bytes, the 12 extra
        // pages are 49,152 bytes, about half of the text.
        const auto pages = db.fetchValue<std::int64_t>("PRAGMA page_count").value_or(0);
        db.execute("PRAGMA max_page_count = " + std::to_string(pages + 12));
    });
    QFuture<void> answer = c.send("Hi there", {});
    QSignalSpy changes(&c, &ChatController::changed);
    // The banner is looked at before each wait, so one raised before the spy existed is not
    // missed.
    while (!c.banner()) {
        ASSERT_TRUE(changes.wait(20000)) << "no banner while the answer streams";
    }
    EXPECT_EQ(c.banner()->message(),
              "This answer could not be saved as it arrives. It goes on here; "
              "free some storage so that it can be kept.");
    EXPECT_TRUE(c.isGenerating());
    // The whole text is shown although the store could not take it: the live text does not depend
    // on the write.
    EXPECT_EQ(c.liveText(), words);

    release.open();
    await(answer);
    expectIdle(c);
    EXPECT_EQ(c.banner()->message(),
              "This answer could not be saved. Free some storage and try again.");
    ASSERT_TRUE(c.unsaved());
    const MessageRecord &shown = c.messages().back();
    EXPECT_EQ(c.unsaved()->id, shown.id);
    // The unsaved copy also holds "The end.", which arrived after the first failed write. It is
    // the full answer, while the stored row stays empty.
    EXPECT_EQ(c.unsaved()->text, words + "The end.");
    EXPECT_EQ(shown.completion.status, MessageStatus::stopped);
    EXPECT_TRUE(shown.completion.text.empty()) << "the store kept none of it";
}

TEST_F(ChatAnswers, StopBeforeTheModelIsAskedFinishesTheAnswerEmpty) {
    ChatController &c = openAnswering(newConversation(local));
    QFuture<void> answer = c.send("Hi there", {});
    // No event loop runs between send() and stop(), so the stop arrives before a request has gone
    // out. The answer's row is still written, empty and marked as cancelled.
    c.stop();
    await(answer);
    expectIdle(c);
    ASSERT_EQ(c.messages().size(), 2U);
    const MessageRecord &saved = c.messages().back();
    EXPECT_EQ(saved.completion.status, MessageStatus::stopped);
    EXPECT_EQ(saved.completion.stopReason, core::StopReason::cancelled);
    EXPECT_EQ(saved.completion.text, "");
    EXPECT_TRUE(server.received().empty());
    EXPECT_EQ(lastAnnouncement(), QStringLiteral("Answer stopped."));
    // The next send clears the stop.
    server.on("POST", "/v1/chat/completions", {WireReply::events(fixture("custom/stream.sse"))});
    // A stop request that outlived its answer would end this one as well, so the full text is the
    // proof that it was cleared.
    await(c.send("Again", {}));
    EXPECT_FALSE(c.stopRequested());
    EXPECT_EQ(c.messages().back().completion.text, "Hello");
}

TEST_F(ChatAnswers, LetGoWhileAnsweringLivesUntilSaved) {
    const std::string id = answerShowingFirstDelta();
    ASSERT_FALSE(id.empty());
    QSignalSpy destroyed(controller.get(), &QObject::destroyed);
    // Ownership leaves the fixture here, and after letGo() the controller deletes itself once its
    // answer is saved. raw must not be used from then on, so the results are read from the store.
    ChatController *raw = controller.release();
    raw->stop();
    raw->letGo();
    EXPECT_TRUE(destroyed.wait(20000));
    EXPECT_EQ(stored(id).completion.status, MessageStatus::stopped);
    EXPECT_EQ(stored(id).completion.text, "Hel");
}

TEST_F(ChatAnswers, DroppingTheControllerSavesItsAnswerAsStopped) {
    const std::string id = answerShowingFirstDelta();
    ASSERT_FALSE(id.empty());
    // The store is read right after this with no event loop in between, so the destructor itself
    // must have saved the text before it returned. No finished answer is reported on this path.
    controller.reset();
    EXPECT_EQ(stored(id).completion.status, MessageStatus::stopped);
    EXPECT_EQ(stored(id).completion.text, "Hel");
    EXPECT_TRUE(finished.empty());
}

TEST_F(ChatAnswers, SendRefusals) {
    ChatController &c = openAnswering(newConversation(claude));
    // Only blanks and no attachment: nothing is sent or stored, and the controller does not become
    // busy.
    await(c.send(" \n\t ", {}));
    EXPECT_FALSE(c.isBusy());
    EXPECT_TRUE(c.messages().empty());

    credentials->removeSecret(core::CredentialAccount::provider(ProviderKind::anthropic));
    await(library->load());
    await(c.send("Hi", {}));
    EXPECT_EQ(c.banner(), ZorvaError::missingCredential(ProviderKind::anthropic));
    EXPECT_FALSE(c.isBusy());
    // Reads the store again, which shows that the question was not written either, rather than
    // just missing from the controller's list.
    await(c.reload());
    EXPECT_TRUE(c.messages().empty());
}

TEST_F(ChatAnswers, SendWithOnlyAnAttachmentStaysUntitled) {
    server.on("POST", "/v1/chat/completions", {WireReply::events(fixture("custom/stream.sse"))});
    ChatController &c = openAnswering(newConversation(local));
    const std::vector<persistence::AttachmentDraft> drafts{persistence::AttachmentDraft{
        persistence::AttachmentKind::text, "a.txt", "text/plain", {'x'}, "x"}};
    EXPECT_TRUE(wouldUpload(c, drafts));
    EXPECT_FALSE(wouldUpload(c, {}));
    // Empty text is accepted when there is an attachment, unlike the blank text refused above. The
    // title comes from the text, so it stays empty.
    await(c.send("", drafts));
    ASSERT_EQ(c.messages().size(), 2U);
    EXPECT_EQ(c.messages()[0].completion.text, "");
    EXPECT_EQ(c.attachments().at(c.messages()[0].id).size(), 1U);
    EXPECT_EQ(c.conversation().title, "");
}

TEST_F(ChatAnswers, RoutedSendRecordsTheRoute) {
    server.on("POST", "/v1/chat/completions", {WireReply::events(fixture("custom/stream.sse"))});
    // Routing picks from the models the library lists, so the endpoint's model is put in its
    // cache. With the Anthropic key removed as well, the custom model is the one left to choose.
    persistence::setSetting(
        *store, librarySettings::endpointCache("ep-1"),
        CachedModels{clock.now(), {testing::model(ProviderKind::custom, "local-model", "ep-1")}});
    credentials->removeSecret(core::CredentialAccount::provider(ProviderKind::anthropic));
    await(library->load());
    auto conversation = newConversation(local);
    // The mode is stored in the conversation before it is opened, since the controller takes it
    // from that record.
    conversation = persistence::updateConversation(
        *store, conversation.id, persistence::Touch::no, clock.now(),
        [](persistence::ConversationRecord &r) { r.routingMode = core::RoutingMode::balanced; });
    ChatController &c = openAnswering(conversation);
    EXPECT_EQ(routingMode(c), core::RoutingMode::balanced);
    await(c.send("Hi there", {}));
    const MessageRecord &answer = c.messages().back();
    EXPECT_EQ(answer.completion.text, "Hello");
    ASSERT_TRUE(answer.completion.route);
    EXPECT_EQ(answer.completion.route->selected, local);
    EXPECT_EQ(answer.completion.route->mode, core::RoutingMode::balanced);
    EXPECT_EQ(c.lastRoute(), answer.completion.route);
}

TEST_F(ChatAnswers, RoutingWithNoSuitableModelShowsTheBanner) {
    credentials->removeSecret(core::CredentialAccount::provider(ProviderKind::anthropic));
    await(library->load());
    auto conversation = newConversation(local);
    conversation = persistence::updateConversation(
        *store, conversation.id, persistence::Touch::no, clock.now(),
        [](persistence::ConversationRecord &r) { r.routingMode = core::RoutingMode::localOnly; });
    ChatController &c = openAnswering(conversation);
    await(c.send("Hi there", {}));
    ASSERT_TRUE(c.banner());
    EXPECT_EQ(c.banner()->errorCase(), ZorvaError::Case::unsupported);
    expectIdle(c);
    // The question is stored before the route is chosen, so it stays although no model was found,
    // and no answer row is begun. A missing key, by contrast, is refused before anything is
    // stored.
    ASSERT_EQ(c.messages().size(), 1U);
    EXPECT_EQ(c.messages()[0].role, core::PromptMessage::Role::user);
}

} // namespace chatAnswerTests
} // namespace
} // namespace zorva::ui
