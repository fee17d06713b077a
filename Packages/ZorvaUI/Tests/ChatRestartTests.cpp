// An answer cut off by SIGKILL: this program, started again in its child mode, boots the
// application on a data folder and streams an answer from a stand-in on 127.0.0.1 that holds the
// stream open; the parent kills it once every delta is in the store file, then starts the
// application again on that folder. Runs under scripts/with-keyring, as a normal start does.
#include "AppTestSupport.hpp"
#include "PacedChatServer.hpp"
#include "ThisProgramAgain.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Settings/SettingsStore.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/App/Conversations/AppConversations.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"

#include <QTest>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui {
namespace {
namespace chatRestartTests {

using core::ModelRef;
using core::ProviderKind;
using persistence::MessageRecord;
using persistence::MessageStatus;

const ModelRef served(ProviderKind::custom, "paced-model", "ep-paced");

// The child's one argument set and the variable naming its conversation.
constexpr const char *childFilter = "AnswerChild.DISABLED_StreamsUntilKilled";
constexpr const char *conversationVariable = "ZORVA_TEST_ANSWER_CONVERSATION";

// Deadlines for observable state; only a broken test reaches them.
constexpr int deadline = 30000;

// The child mode: boots on the inherited data folder, sends a question in the conversation it
// is given and keeps answering until it is killed.
class AnswerChild : public testing::AppFolder {
public:
    void SetUp() override {} // the parent's data folder, as inherited
    void TearDown() override {}
};

TEST_F(AnswerChild, DISABLED_StreamsUntilKilled) {
    const char *id = std::getenv(conversationVariable);
    ASSERT_NE(id, nullptr);
    const auto model = booted();
    ASSERT_TRUE(model);
    const auto record = persistence::conversation(*model->sharedStore(), id);
    ASSERT_TRUE(record);
    testing::await(open(*model, *record));
    ASSERT_NE(model->activeChat(), nullptr);
    (void)model->activeChat()->send("Hi there", {});
    // The parent ends this; the limit only ends a child whose parent has gone.
    EXPECT_FALSE(QTest::qWaitFor([] { return false; }, 120000));
}

// This program again in its child mode, with this process's environment and the conversation.
class AnswerChildProcess {
public:
    explicit AnswerChildProcess(const std::string &conversation)
        : m_pid(testing::spawnThisProgram(
              childFilter, {std::string(conversationVariable) + "=" + conversation})) {}
    ~AnswerChildProcess() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    AnswerChildProcess(const AnswerChildProcess &) = delete;
    AnswerChildProcess &operator=(const AnswerChildProcess &) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    [[nodiscard]] bool running() { return started() && !ended(); }
    [[nodiscard]] bool kill() const { return ::kill(m_pid, SIGKILL) == 0; }
    // The wait status once it has ended within `milliseconds`, serving events meanwhile.
    [[nodiscard]] std::optional<int> endsWithin(int milliseconds) {
        (void)QTest::qWaitFor([this] { return ended(); }, milliseconds);
        return m_status;
    }

private:
    bool ended() {
        int status = 0;
        if (!m_status && ::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_status = status;
        }
        return m_status.has_value();
    }

    pid_t m_pid = -1;
    std::optional<int> m_status;
};

class AnswerRestart : public testing::AppFolder {
protected:
    // The stored answer of the conversation, read through a connection of this process.
    [[nodiscard]] std::optional<MessageRecord> answer(const persistence::ZorvaStore &store) const {
        for (const MessageRecord &message :
             persistence::activePath(store, conversationID, std::nullopt)) {
            if (message.role == core::PromptMessage::Role::assistant) {
                return message;
            }
        }
        return std::nullopt;
    }
    bool storedTextBecomes(const persistence::ZorvaStore &store, const std::string &text) const {
        return QTest::qWaitFor(
            [&] {
                const auto stored = answer(store);
                return stored && stored->completion.text == text;
            },
            deadline);
    }

    testing::PacedChatServer server;
    std::string conversationID;
};

TEST_F(AnswerRestart, AKilledAnswerIsStoppedWithEveryDeltaAfterTheNextStart) {
    // A first start makes the data folder, the endpoint and the conversation.
    {
        const auto model = booted();
        ASSERT_TRUE(model);
        persistence::saveEndpoint(*model->sharedStore(),
                                  core::EndpointProfile{.id = "ep-paced",
                                                        .name = "Paced",
                                                        .baseURL = server.url("/v1"),
                                                        .allowInsecureHTTP = true,
                                                        .extraHeaders = {},
                                                        .createdAt = {}});
        conversationID = persistence::createConversation(
                             *model->sharedStore(), "Kept", served, "", {}, std::nullopt,
                             core::TruncationStrategy::dropOldest, false, std::nullopt,
                             std::nullopt, std::nullopt, std::nullopt, core::now())
                             .id;
    }

    AnswerChildProcess child(conversationID);
    ASSERT_TRUE(child.started());

    {
        // This process reads the child's writes through a connection of its own.
        const persistence::ZorvaStore reader(database(), data() / "Attachments",
                                             persistence::ZorvaStore::Options(26'214'400, 500));
        // The first delta is stored at once; the two that follow within its write interval
        // reach the file only one interval later, while the stream stays open and silent.
        server.release("Hel");
        ASSERT_TRUE(storedTextBecomes(reader, "Hel"));
        server.release("lo, wor");
        server.release("ld");
        ASSERT_TRUE(storedTextBecomes(reader, "Hello, world"));
        ASSERT_EQ(answer(reader)->completion.status, MessageStatus::streaming);
        ASSERT_TRUE(child.running());
        ASSERT_TRUE(child.kill());
        const std::optional<int> status = child.endsWithin(deadline);
        ASSERT_TRUE(status);
        EXPECT_TRUE(WIFSIGNALED(*status));
        EXPECT_EQ(answer(reader)->completion.status, MessageStatus::streaming);
    }
    EXPECT_TRUE(server.clientGone());
    EXPECT_EQ(server.requests(), 1U);

    // The next start takes over the killed child's lock and recovers the interrupted answer.
    const auto model = booted();
    ASSERT_TRUE(model);
    const auto record = persistence::conversation(*model->sharedStore(), conversationID);
    ASSERT_TRUE(record);
    testing::await(open(*model, *record));
    ChatController *chat = model->activeChat();
    ASSERT_NE(chat, nullptr);
    ASSERT_EQ(chat->messages().size(), 2U);
    const MessageRecord &shown = chat->messages().back();
    EXPECT_EQ(shown.role, core::PromptMessage::Role::assistant);
    EXPECT_EQ(shown.completion.status, MessageStatus::stopped);
    EXPECT_EQ(shown.completion.stopReason, core::StopReason::cancelled);
    EXPECT_EQ(shown.completion.text, "Hello, world");
    EXPECT_FALSE(chat->streamingID());
    EXPECT_FALSE(chat->isGenerating());
    EXPECT_EQ(server.requests(), 1U); // nothing is asked again
}

} // namespace chatRestartTests
} // namespace
} // namespace zorva::ui
