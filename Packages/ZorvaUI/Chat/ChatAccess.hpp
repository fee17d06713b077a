#pragma once

// The controller's own operations reach its fields and workers through here; nothing outside
// Packages/ZorvaUI/Chat includes this header.

#include "ZorvaUI/Chat/AnswerTask.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/WindowRead.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QFuture>

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <utility>

namespace zorva::ui {

struct ChatAccess {
    using C = ChatController;

    [[nodiscard]] static bool begin(C &c) { return c.begin(); }
    [[nodiscard]] static core::Date now(const C &c) { return c.m_clock(); }

    // Runs `job(store)` on a worker and `apply(result)` on the GUI thread; dropped with the
    // controller.
    template <class T, class Job, class Apply>
    static void onStore(C &c, Job job, Apply apply) {
        c.m_tasks->run<T>([store = c.m_store,
                           job = std::move(job)](std::stop_token) mutable { return job(*store); },
                          std::move(apply));
    }
    // Reads what reload() reads, for the window and project shown now; runs on a worker.
    [[nodiscard]] static std::function<WindowRead()> windowReader(const C &c) {
        return [store = c.m_store, id = c.m_state.conversation.id, window = c.m_state.window,
                shownProject = c.m_state.project ? std::optional(c.m_state.project->id)
                                                 : std::nullopt] {
            return readWindow(*store, id, window, shownProject);
        };
    }
    static void applyWindow(C &c, WindowRead read) { c.applyWindow(std::move(read)); }
    // The controller's workers, for a job that posts steps of its own.
    [[nodiscard]] static RunnerScope &tasks(C &c) { return *c.m_tasks; }
    // Posts `apply(result, reloaded)` to the GUI thread: calling `reloaded()` assigns `read`.
    // Any thread; `tasks` are the controller's.
    template <class T, class Apply>
    static void post(C &c, RunnerScope &tasks, Apply apply, JobResult<T> result, WindowRead read) {
        tasks.post([&c, apply = std::move(apply), result = std::move(result),
                    read = std::move(read)]() mutable {
            apply(result, [&c, &read] { applyWindow(c, std::move(read)); });
        });
    }
    // Runs `write(store)` on a worker and, after a write that succeeded, `read(store, written)`
    // on that worker right after it, which spares a round trip through the GUI thread. Then
    // `apply(result, reloaded)` on the GUI thread: calling `reloaded()` assigns what was read
    // (nothing after a failed write).
    template <class T, class Write, class Read, class Apply>
    static void onStoreThenRead(C &c, Write write, Read read, Apply apply) {
        c.m_tasks->run<bool>(
            [&c, tasks = c.m_tasks.get(), store = c.m_store, write = std::move(write),
             read = std::move(read), apply = std::move(apply)](std::stop_token) mutable {
                JobResult<T> written;
                WindowRead window;
                try {
                    written.value.emplace(write(*store));
                    window = read(*store, *written.value);
                } catch (...) {
                    written.value.reset();
                    written.failure = std::current_exception();
                }
                post<T>(c, *tasks, std::move(apply), std::move(written), std::move(window));
                return true;
            },
            [](JobResult<bool> &) {});
    }
    // onStoreThenRead() with the read of reload().
    template <class T, class Write, class Apply>
    static void onStoreThenReload(C &c, Write write, Apply apply) {
        onStoreThenRead<T>(
            c, std::move(write),
            [read = windowReader(c)](const persistence::ZorvaStore &, const T &) { return read(); },
            std::move(apply));
    }
    static void setConversation(C &c, persistence::ConversationRecord v) { c.put(&ChatState::conversation, std::move(v), C::Change::conversation); }
    static void setStreamingID(C &c, std::optional<std::string> v) { c.put(&ChatState::streamingID, std::move(v), C::Change::streamingID); }
    static void setLiveText(C &c, std::string v) { c.put(&ChatState::liveText, std::move(v), C::Change::liveText); }
    static void setLiveReasoning(C &c, std::string v) { c.put(&ChatState::liveReasoning, std::move(v), C::Change::liveReasoning); }
    static void setLiveStart(C &c, std::optional<core::MessageStart> v) { c.put(&ChatState::liveStart, std::move(v), C::Change::liveStart); }
    static void setIsLoadingModel(C &c, bool v) { c.put(&ChatState::isLoadingModel, std::move(v), C::Change::isLoadingModel); }
    static void setAnswerWait(C &c, std::optional<AnswerWait> v) { c.put(&ChatState::answerWait, std::move(v), C::Change::answerWait); }
    static void setLastPlan(C &c, std::optional<core::ContextBudget::Plan> v) { c.put(&ChatState::lastPlan, std::move(v), C::Change::lastPlan); }
    static void setNegotiationNotes(C &c, std::vector<std::string> v) { c.put(&ChatState::negotiationNotes, std::move(v), C::Change::negotiationNotes); }
    static void setIsSummarizing(C &c, bool v) { c.put(&ChatState::isSummarizing, std::move(v), C::Change::isSummarizing); }
    static void setSummaryInUse(C &c, std::optional<core::ContextSummary> v) { c.put(&ChatState::summaryInUse, std::move(v), C::Change::summaryInUse); }
    static void setLastRoute(C &c, std::optional<core::RouteRecord> v) { c.put(&ChatState::lastRoute, std::move(v), C::Change::lastRoute); }
    static void clearStreamingID(C &c) { c.put(&ChatState::streamingID, {}, C::Change::streamingID); }
    static void clearBanner(C &c) { c.put(&ChatState::banner, {}, C::Change::banner); }
    static void clearLastRoute(C &c) { c.put(&ChatState::lastRoute, {}, C::Change::lastRoute); }
    static void clearLastPlan(C &c) { c.put(&ChatState::lastPlan, {}, C::Change::lastPlan); }
    static void clearSummaryInUse(C &c) { c.put(&ChatState::summaryInUse, {}, C::Change::summaryInUse); }
    static void setBanner(C &c, std::optional<core::ZorvaError> v) { c.setBanner(std::move(v)); }
    static void clearLive(C &c) { c.clearLive(); }
    static void appendNegotiationNote(C &c, std::string note) {
        c.appendNegotiationNote(std::move(note));
    }
    // Makes the answer's worker; the previous one must have ended.
    static AnswerTask &startTask(C &c) {
        c.setTask(std::make_unique<AnswerTask>(*c.m_tasks));
        return *c.m_task;
    }
    [[nodiscard]] static AnswerTask *task(C &c) { return c.m_task.get(); }
    static void endTask(C &c) { c.setTask(nullptr); }
    static void announce(C &c, const QString &text) { c.announce(text); }
    static void endOperation(C &c) { c.endOperation(); }
};

} // namespace zorva::ui
