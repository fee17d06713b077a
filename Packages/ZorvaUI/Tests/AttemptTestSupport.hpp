/*
 * Sets up the surroundings of a chat attempt and keeps what the attempt reports. A test makes a
 * store, puts a conversation in it with newConversation and lengthens it with answer. The sink may
 * be called on another thread than the test's, so its mutex guards the call log and the list of
 * refreshes, and a condition variable lets the test block until enough refreshes have arrived. The
 * clock hands out its time through a function bound to the clock object.
 */
#pragma once

// What the attempt tests share: a conversation in a real store, a clock the test moves, and a
// sink that records every state change in order.

#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Provider/InferenceOrchestrator.hpp"
#include "ZorvaPersistence/Conversations/ConversationStore.hpp"
#include "ZorvaPersistence/Messages/MessageWrites.hpp"
#include "ZorvaPersistence/ZorvaStore/ZorvaStore.hpp"
#include "ZorvaUI/Chat/Attempt/ChatAttempt.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace zorva::ui::testing {

// Stands still unless the test moves it; safe from any thread.
class AttemptClock {
public:
    [[nodiscard]] core::Date now() const { return start + std::chrono::microseconds(m_offset); }
    // The offset counts from `start`, not from the last setting: set(5s) followed by set(3s)
    // leaves the clock at start + 3s, so a test can also turn it back.
    void set(std::chrono::microseconds offset) { m_offset = offset.count(); }
    // The returned function holds a pointer to this clock, so the clock must outlive whatever
    // keeps the function.
    [[nodiscard]] Clock function() const {
        return [this] { return now(); };
    }

    const core::Date start = core::dates::fromSecondsSinceReferenceDate(800'000'000);

private:
    std::atomic<std::int64_t> m_offset = 0;
};

// Every call as a line ("summarizing 1", "plan", "loading 0", "start", "refresh", "conversation",
// "wait" or "wait over"), with the values kept. `onRefresh` runs on the attempt's thread inside the
// call.
class RecordingSink final : public AttemptSink {
public:
    struct Plan {
        core::ContextBudget::Plan plan;
        std::vector<std::string> notes;
        std::optional<core::ContextSummary> summaryInUse;
    };

    void setSummarizing(bool summarizing) override {
        record(summarizing ? "summarizing 1" : "summarizing 0");
    }
    void publishPlan(const core::ContextBudget::Plan &plan, const std::vector<std::string> &notes,
                     const std::optional<core::ContextSummary> &summaryInUse) override {
        // The value goes in before the line, so the n-th "plan" in `calls` belongs to plans[n -
        // 1].
        plans.push_back(Plan{plan, notes, summaryInUse});
        record("plan");
    }
    void setLoadingModel(bool loading) override { record(loading ? "loading 1" : "loading 0"); }
    void setLiveStart(const core::MessageStart &start) override {
        starts.push_back(start);
        record("start");
    }
    // The lock ends before record, which takes the same non-recursive mutex; holding it across the
    // call would deadlock. The hook runs unlocked too, so it may itself use waitForRefreshes.
    void liveRefresh(const std::string &text, const std::string &reasoning) override {
        {
            std::lock_guard lock(m_mutex);
            refreshes.emplace_back(text, reasoning);
        }
        record("refresh");
        if (onRefresh) {
            onRefresh(refreshes.size());
        }
        // Comes after the hook, so a blocked waiter is normally woken once the hook has returned.
        // That is no guarantee: the wait looks at the size of `refreshes` alone, which has already
        // grown before the hook runs.
        m_changed.notify_all();
    }
    void setConversation(const persistence::ConversationRecord &conversation) override {
        conversations.push_back(conversation);
        record("conversation");
    }
    // An empty wait leaves a line in `calls` but no entry in `waits`, so `waits` has one entry for
    // each "wait" line.
    void setWait(const std::optional<AnswerWait> &wait) override {
        if (wait) {
            std::lock_guard lock(m_mutex);
            waits.push_back(*wait);
        }
        record(wait ? "wait" : "wait over");
    }

    // Waits (at most a minute) until `count` refreshes have come.
    bool waitForRefreshes(std::size_t count) {
        std::unique_lock lock(m_mutex);
        // The condition is tested before sleeping, so refreshes that came earlier count as well.
        // False means the minute ran out.
        return m_changed.wait_for(lock, std::chrono::minutes(1),
                                  [&] { return refreshes.size() >= count; });
    }

    std::vector<std::string> calls;
    std::vector<Plan> plans;
    std::vector<core::MessageStart> starts;
    std::vector<std::pair<std::string, std::string>> refreshes;
    std::vector<persistence::ConversationRecord> conversations;
    std::vector<AnswerWait> waits;
    std::function<void(std::size_t refreshCount)> onRefresh;

private:
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        calls.push_back(std::move(call));
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
};

inline std::shared_ptr<persistence::ZorvaStore> attemptStore() {
    return std::make_shared<persistence::ZorvaStore>(persistence::ZorvaStore::inMemory,
                                                     persistence::ZorvaStore::Options(1 << 20, 50));
}

inline persistence::ConversationRecord
newConversation(const persistence::ZorvaStore &store, const core::ModelRef &model,
                std::string systemPrompt = {},
                std::optional<std::string> projectID = std::nullopt) {
    // Stamped with the real time, not with an AttemptClock.
    return persistence::createConversation(store, "", model, std::move(systemPrompt), {},
                                           std::nullopt, core::TruncationStrategy::dropOldest, true,
                                           std::nullopt, std::nullopt, std::move(projectID),
                                           std::nullopt, core::now());
}

// A finished answer under the active leaf.
inline persistence::MessageRecord
answer(const persistence::ZorvaStore &store, const std::string &conversationID, std::string text,
       persistence::MessageStatus status = persistence::MessageStatus::complete) {
    // Takes the two steps of a real answer: begin creates the message, and finalize fills in text
    // and status under the id that begin returned. The model is fixed here and need not be the
    // conversation's own.
    const auto begun = persistence::beginAssistantMessage(
        store, conversationID, core::ModelRef(core::ProviderKind::openAI, "gpt-test"), std::nullopt,
        core::now());
    persistence::MessageCompletion completion;
    completion.text = std::move(text);
    completion.status = status;
    return persistence::finalizeAssistantMessage(store, begun.id, completion,
                                                 persistence::RecordUsage::no, core::now());
}

} // namespace zorva::ui::testing
