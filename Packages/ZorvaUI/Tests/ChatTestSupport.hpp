/*
 * Builds a real store file and model library for each test, then lets the test create a
 * conversation, fill it with messages and open a controller on it. Records made through the
 * helpers take their times from one hand-moved clock, which open() also gives the controller
 * unless the test supplies another. Provider lookups throw, so no answer is ever generated here.
 * Teardown runs from the controller back to the folder.
 */
#pragma once

// Shared pieces of the chat controller's tests: a store file in a private folder, a model
// library, a controller over both and a clock the test moves.

#include "LibraryTestSupport.hpp"
#include "ZorvaCore/Credentials/InMemoryCredentialStore.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageTree.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/Support/PrivateFolder.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace zorva::ui::testing {

// A clock that stands still until the test moves it.
struct TestClock {
    // Shared, so copies of the clock and the functions it hands out see the same time.
    std::shared_ptr<std::atomic<std::int64_t>> seconds =
        std::make_shared<std::atomic<std::int64_t>>(800'000'000);

    [[nodiscard]] core::Date now() const {
        return core::dates::fromSecondsSinceReferenceDate(static_cast<double>(seconds->load()));
    }
    // Captures the shared counter rather than this object, so the function outlives the TestClock
    // and still follows later advances.
    [[nodiscard]] ChatController::Clock function() const {
        return [s = seconds] {
            return core::dates::fromSecondsSinceReferenceDate(static_cast<double>(s->load()));
        };
    }
    void advance(std::int64_t by = 1) const { *seconds += by; }
};

class ChatTest : public ::testing::Test {
protected:
    ChatTest()
        : folder(persistence::makePrivateFolder("ChatTests-"))
        , store(std::make_shared<persistence::ZorvaStore>(
              folder / "zorva.sqlite", std::nullopt, persistence::ZorvaStore::Options(1 << 20, 50)))
        , credentials(std::make_shared<core::InMemoryCredentialStore>(
              std::unordered_map<std::string, std::string>{}))
        , library(std::make_unique<ModelLibrary>(
              store, credentials,
              [](const core::ModelRef &, std::stop_token) -> std::shared_ptr<core::ChatProvider> {
                  throw core::ZorvaError::network("no provider in these tests");
              },
              *testRunner())) {}
    // Members are destroyed only after this body, so the resets are explicit: the controller goes
    // before the library it was given by reference, and the folder is deleted last. The error code
    // keeps a failed removal from throwing out of the destructor.
    ~ChatTest() override {
        controller.reset();
        library.reset();
        store.reset();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // Stamps the current time without advancing, so two conversations made in a row share a
    // creation time unless the test moves the clock between them.
    persistence::ConversationRecord
    newConversation(core::ModelRef model = core::ModelRef(core::ProviderKind::openAI, "gpt-test"),
                    std::string systemPrompt = "") {
        return persistence::createConversation(*store, "", model, std::move(systemPrompt), {},
                                               std::nullopt, core::TruncationStrategy::dropOldest,
                                               false, std::nullopt, std::nullopt, std::nullopt,
                                               std::nullopt, clock.now());
    }

    // A chain of `count` user messages under the active leaf.
    void addMessages(const persistence::ConversationRecord &conversation, int count,
                     const std::string &prefix = "message ") {
        for (int i = 1; i <= count; ++i) {
            // Advancing first gives each message its own second: on a fresh clock, a count of 3
            // stamps 800'000'001 to 800'000'003, all later than the conversation.
            clock.advance();
            (void)persistence::appendUserMessage(
                *store, conversation.id, prefix + std::to_string(i), {}, std::nullopt, clock.now());
        }
    }

    // The returned reference is valid until the next open() or teardown, as the fixture keeps one
    // controller.
    ChatController &open(const persistence::ConversationRecord &conversation,
                         ChatController::Options options = {}) {
        if (!options.clock) {
            options.clock = clock.function();
        }
        // Routing is read at each call, so a test can change it after opening; finished messages
        // pile up across controllers.
        controller = std::make_unique<ChatController>(
            conversation, store, *library, *testRunner(), orchestrator, monitor, localContextLimit,
            [this] { return routing; },
            [this](const persistence::MessageRecord &message) { finished.push_back(message); },
            std::move(options));
        return *controller;
    }

    // Declaration order matters: the store is built from the folder, and the library from the
    // store and credentials.
    std::filesystem::path folder;
    std::shared_ptr<persistence::ZorvaStore> store;
    std::shared_ptr<core::InMemoryCredentialStore> credentials;
    std::unique_ptr<ModelLibrary> library;
    TestClock clock;
    core::InferenceOrchestrator orchestrator{
        0,
        [](const core::ModelRef &, std::stop_token) -> std::shared_ptr<const core::ChatProvider> {
            throw core::ZorvaError::network("no provider in these tests");
        }};
    std::shared_ptr<local::LocalRuntimeMonitor> monitor;
    ChatController::LocalContextLimit localContextLimit;
    core::RoutingContext routing;
    std::vector<persistence::MessageRecord> finished;
    std::unique_ptr<ChatController> controller;
};

} // namespace zorva::ui::testing
