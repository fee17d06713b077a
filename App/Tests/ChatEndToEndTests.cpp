// The proof that a user can chat, under scripts/with-keyring and scripts/with-xvfb: three starts
// of the program's own start function on one fresh data folder, each a process of its own driven
// with QTest in the real window.
//   1. Onboarding shows; Skip leads to the chat tab's no-model state.
//   2. A custom endpoint and its key are saved as the endpoint sheet saves them; the endpoint is
//      a Chat Completions server on 127.0.0.1 that checks the key and holds its last words back.
//      Ctrl+N, a question, Return: the first words show while the last are held, then the whole
//      answer.
//   3. Another start: no onboarding, the conversation in the list, both messages once opened.
// A second data folder: after onboarding, a message with a text file, a PNG, a PDF and a pasted
// image goes to a server on 127.0.0.1 whose model reads images; the request holds each in the
// form the protocol takes, the store holds the four rows, and the transcript shows them.
#include "EndToEndSupport.hpp"
#include "LocalHTTPServer.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatHome/ChatHome.hpp"
#include "ZorvaUI/Chat/ChatHome/ConversationList.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/Composer/Composer.hpp"
#include "ZorvaUI/Chat/Composer/ComposerAttachments.hpp"
#include "ZorvaUI/Chat/Composer/ComposerField.hpp"
#include "ZorvaUI/Chat/MessageViews/AttachmentStrip.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Shell/MainView.hpp"
#include "ZorvaUI/Shell/MainWindow.hpp"
#include "ZorvaUI/Tests/AttachmentSamples.hpp"

#include <QAbstractButton>
#include <QImage>
#include <QListView>
#include <QMimeData>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace zorva::apptests {
namespace {
namespace chatEndToEndTests {

namespace fs = std::filesystem;
using zorva::ui::ChatHome;
using zorva::ui::MainView;
using zorva::ui::MainWindow;

const std::string apiKey = "sk-end-to-end-0123456789abcdef";
const std::string question = "Say hello";
const std::string firstWords = "Hello from";
const std::string answer = "Hello from the loopback server.";

// A Chat Completions endpoint that refuses any other key and holds the answer's last delta
// until the test lets it go.
class KeyCheckingChatServer {
public:
    KeyCheckingChatServer() {
        m_server.routes().Get(
            "/v1/models", [](const httplib::Request &request, httplib::Response &response) {
                if (!authorised(request, response)) {
                    return;
                }
                response.set_content(
                    R"({"object":"list","data":[{"id":"e2e-model","object":"model"}]})",
                    "application/json");
            });
        m_server.routes().Post("/v1/chat/completions", [this](const httplib::Request &request,
                                                              httplib::Response &response) {
            if (!authorised(request, response)) {
                return;
            }
            response.set_chunked_content_provider(
                "text/event-stream", [this](std::size_t, httplib::DataSink &sink) {
                    for (const std::string_view delta : {"Hello", " from"}) {
                        const std::string line = chunk(delta);
                        sink.write(line.data(), line.size());
                    }
                    m_held.wait(std::chrono::seconds(60));
                    const std::string last = chunk(" the loopback server.") + "data: [DONE]\n\n";
                    sink.write(last.data(), last.size());
                    sink.done();
                    return true;
                });
        });
        m_server.start();
    }

    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }
    void releaseTheLastWords() { m_held.open(); }

private:
    static bool authorised(const httplib::Request &request, httplib::Response &response) {
        if (request.get_header_value("Authorization") == "Bearer " + apiKey) {
            return true;
        }
        response.status = 401;
        response.set_content(R"({"error":{"message":"wrong key"}})", "application/json");
        return false;
    }
    static std::string chunk(std::string_view delta) {
        return "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
               "\"model\":\"e2e-model\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
               std::string(delta) + "\"},\"finish_reason\":null}]}\n\n";
    }

    zorva::testsupport::Gate m_held;
    zorva::testsupport::LocalHTTPServer m_server;
};

// Onboarding, Skip, then the chat tab's no-model state.
void freshFolder(MainWindow &window, Checks &check) {
    MainView *main = skipOnboarding(window, check);
    if (main == nullptr) {
        return;
    }
    ChatHome *home = chatHome(*main, check);
    check(home != nullptr && waitFor([&] { return home->content() == ChatHome::Content::noModel; }),
          "the chat tab shows its no-model state");
}

void chat(MainWindow &window, Checks &check) {
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    zorva::ui::AppModel &app = *window.model();
    KeyCheckingChatServer server;
    if (!saveLoopbackEndpoint(app, server.url("/v1"), "e2e-model", apiKey, check)) {
        return;
    }
    ChatHome *home = nullptr;
    zorva::ui::Composer *composer = openNewChat(window, *main, home, check);
    if (composer == nullptr) {
        return;
    }
    composer->field()->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(composer->field(), QString::fromStdString(question));
    QTest::keyClick(composer->field(), Qt::Key_Return);

    zorva::ui::ChatController *active = app.activeChat();
    if (!check(active != nullptr, "a conversation is open")) {
        return;
    }
    check(waitFor([&] { return app.activeChat()->liveText() == firstWords; }),
          "the first words show before the server sent the last");
    server.releaseTheLastWords();
    check(waitFor([&] {
              const auto &messages = app.activeChat()->messages();
              return !app.activeChat()->isGenerating() && messages.size() == 2 &&
                     messages.back().completion.text == answer;
          }),
          "the whole answer is kept");
}

// A Chat Completions endpoint without a key whose one model reads images; it keeps the body of
// every chat request and answers each at once.
class RecordingChatServer {
public:
    RecordingChatServer() {
        m_server.routes().Get(
            "/v1/models", [](const httplib::Request &, httplib::Response &response) {
                response.set_content(R"({"object":"list","data":[{"id":"e2e-vision",)"
                                     R"("object":"model","capabilities":{"vision":true}}]})",
                                     "application/json");
            });
        m_server.routes().Post("/v1/chat/completions", [this](const httplib::Request &request,
                                                              httplib::Response &response) {
            {
                const std::lock_guard lock(m_mutex);
                m_bodies.push_back(request.body);
            }
            response.set_content(
                "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
                "\"model\":\"e2e-vision\",\"choices\":[{\"index\":0,\"delta\":{\"content\":"
                "\"Read them.\"},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n",
                "text/event-stream");
        });
        m_server.start();
    }

    [[nodiscard]] std::string url(std::string_view path) const { return m_server.url(path); }
    [[nodiscard]] std::vector<std::string> bodies() const {
        const std::lock_guard lock(m_mutex);
        return m_bodies;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_bodies;
    zorva::testsupport::LocalHTTPServer m_server;
};

bool contains(const std::string &text, std::string_view part) {
    return text.find(part) != std::string::npos;
}

void attach(MainWindow &window, Checks &check) {
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    zorva::ui::AppModel &app = *window.model();
    RecordingChatServer server;
    if (!saveLoopbackEndpoint(app, server.url("/v1"), "e2e-vision", "", check)) {
        return;
    }
    ChatHome *home = nullptr;
    zorva::ui::Composer *composer = openNewChat(window, *main, home, check);
    if (composer == nullptr) {
        return;
    }
    zorva::ui::ChatScreen &screen = *home->chatScreen();

    const fs::path folder = fs::path(std::getenv("XDG_DATA_HOME")).parent_path() / "files";
    fs::create_directories(folder);
    { std::ofstream(folder / "notes.txt") << "The notes say violet."; }
    QImage dot(8, 8, QImage::Format_RGB32);
    dot.fill(Qt::red);
    check(dot.save(QString::fromStdString((folder / "dot.png").string()), "PNG"), "a PNG");
    zorva::ui::testing::writeLongPDF(folder / "paper.pdf", {"Quarterly figures rose"});
    QFuture<void> files = composer->attachments().importFiles(
        {folder / "notes.txt", folder / "dot.png", folder / "paper.pdf"});
    if (!check(waitFor([&] { return files.isFinished(); }), "the files are imported")) {
        return;
    }
    QMimeData clipboard;
    QImage pasted(16, 16, QImage::Format_RGB32);
    pasted.fill(Qt::blue);
    clipboard.setImageData(pasted);
    QFuture<void> paste = composer->attachments().paste(clipboard);
    if (!check(waitFor([&] { return paste.isFinished(); }), "the image is pasted") ||
        !check(screen.state().drafts.size() == 4, "four drafts wait in the composer")) {
        return;
    }

    composer->field()->setFocus(Qt::OtherFocusReason);
    QTest::keyClicks(composer->field(), QStringLiteral("What do these say?"));
    QTest::keyClick(composer->field(), Qt::Key_Return);
    if (!check(waitFor([&] { return screen.uploadDialog() != nullptr; }),
               "sending to the endpoint asks for consent first")) {
        return;
    }
    auto *confirm = screen.uploadDialog()->findChild<QAbstractButton *>(QStringLiteral("confirm"));
    if (!check(confirm != nullptr, "the consent has its Send button")) {
        return;
    }
    QTest::mouseClick(confirm, Qt::LeftButton);
    zorva::ui::ChatController *active = app.activeChat();
    if (!check(active != nullptr, "a conversation is open") ||
        !check(waitFor([&] {
                   return !active->isGenerating() && active->messages().size() == 2 &&
                          active->messages().back().completion.text == "Read them.";
               }),
               "the answer is kept")) {
        return;
    }

    const std::vector<std::string> bodies = server.bodies();
    if (!check(bodies.size() == 1, "one request reached the server")) {
        return;
    }
    const std::string &body = bodies.front();
    check(contains(body, "What do these say?"), "the request holds the typed text");
    check(contains(body, "The notes say violet."), "the text file is inlined");
    check(contains(body, "attached-file"), "inlined files are marked as attachments");
    check(contains(body, "Quarterly figures rose"), "the PDF's text is extracted and sent");
    // Both images are made JPEG on import (the PNG scaled and re-encoded, the paste encoded).
    std::size_t images = 0;
    for (std::size_t at = body.find("data:image/jpeg;base64,"); at != std::string::npos;
         at = body.find("data:image/jpeg;base64,", at + 1)) {
        ++images;
    }
    check(images == 2, "the PNG and the pasted image go as image parts");

    // The rows as the store gives them back: the turn's window is read again from the store,
    // in the transaction that wrote it, whenever the turn has attachments.
    const std::string turn = active->messages().front().id;
    const auto stored = active->attachments().find(turn);
    using Kind = zorva::persistence::AttachmentKind;
    if (check(stored != active->attachments().end() && stored->second.size() == 4,
              "the store holds the turn's four attachments")) {
        // Rows of one turn share its time and follow by id: found by kind, not by place.
        const auto &rows = stored->second;
        const auto count = [&](auto matches) { return std::ranges::count_if(rows, matches); };
        check(count([](const auto &row) {
                  return row.kind == Kind::text && row.filename == "notes.txt";
              }) == 1,
              "the text file's row keeps its kind and name");
        check(count([](const auto &row) {
                  return row.kind == Kind::image && row.mimeType == "image/jpeg";
              }) == 2,
              "both images' rows are stored as JPEG images");
        check(count([](const auto &row) {
                  return row.kind == Kind::pdf && row.extractedText &&
                         contains(*row.extractedText, "Quarterly figures rose");
              }) == 1,
              "the PDF's row keeps its extracted text");
    }
    check(waitFor([&] {
              const auto strips = screen.findChildren<zorva::ui::AttachmentStrip *>();
              return strips.size() == 1 && strips.front()->items().size() == 4;
          }),
          "the transcript shows the four attachments");
}

void restart(MainWindow &window, Checks &check) {
    MainView *main = mainViewShowing(window, MainView::Content::working, check);
    if (main == nullptr) {
        return;
    }
    ChatHome *home = chatHome(*main, check);
    if (!check(home != nullptr && waitFor([&] { return home->listModel().rowCount() == 1; }),
               "the conversation is listed")) {
        return;
    }
    QListView *list = home->list();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(home->listModel().index(0)).center());
    zorva::ui::AppModel &app = *window.model();
    check(waitFor([&] {
              const zorva::ui::ChatController *open = app.activeChat();
              return open != nullptr && open->messages().size() == 2 &&
                     open->messages().front().completion.text == question &&
                     open->messages().back().completion.text == answer;
          }),
          "both messages show once opened");
}

TEST(ChatEndToEnd, AUserChatsAndFindsTheConversationAfterARestart) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-keyring";
    const EndToEndFolder folder;
    for (const char *step : {"chat.fresh", "chat.send", "chat.restart"}) {
        folder.run(step);
    }

    // The key went to the keyring, never into the data folder.
    for (const auto &entry : fs::recursive_directory_iterator(folder.home())) {
        if (entry.is_regular_file()) {
            EXPECT_EQ(readAll(entry.path()).find(apiKey), std::string::npos) << entry.path();
        }
    }
}

TEST(ChatEndToEnd, AttachmentsReachTheServerTheStoreAndTheTranscript) {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "run under scripts/with-xvfb";
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr) << "run under scripts/with-keyring";
    const EndToEndFolder folder;
    for (const char *step : {"chat.fresh", "chat.attach"}) {
        folder.run(step);
    }
}

} // namespace chatEndToEndTests
} // namespace

Steps chatSteps() {
    using namespace chatEndToEndTests;
    return {{"chat.fresh", freshFolder},
            {"chat.send", chat},
            {"chat.attach", attach},
            {"chat.restart", restart}};
}

} // namespace zorva::apptests
