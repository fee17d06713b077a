#pragma once

// The work the chat controller's operations share: store jobs on the controller's scope and
// the steps they post back. Only the controller's own sources include this header.

#include "ZorvaUI/Chat/AnswerTask.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/WindowRead.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <exception>
#include <functional>
#include <stop_token>
#include <string_view>
#include <utility>

namespace zorva::ui {

// The banner of an answer whose streaming write failed, told at once while it goes on.
inline constexpr std::string_view savingFailedSentence =
    "This answer could not be saved as it arrives. It goes on here; free some storage so that "
    "it can be kept.";

template <class T, class Job, class Apply>
void ChatController::onStore(Job job, Apply apply) {
    m_tasks->run<T>(
        [store = m_store, job = std::move(job)](std::stop_token) mutable { return job(*store); },
        std::move(apply));
}

template <class T, class Apply>
void ChatController::post(Apply apply, JobResult<T> result, WindowRead read) {
    m_tasks->post([this, apply = std::move(apply), result = std::move(result),
                   read = std::move(read)]() mutable {
        apply(result, [this, &read] { applyWindow(std::move(read)); });
    });
}

template <class T, class Write, class Read, class Apply>
void ChatController::onStoreThenRead(Write write, Read read, Apply apply) {
    m_tasks->run<bool>(
        [this, store = m_store, write = std::move(write), read = std::move(read),
         apply = std::move(apply)](std::stop_token) mutable {
            JobResult<T> written;
            WindowRead window;
            try {
                written.value.emplace(write(*store));
                window = read(*store, *written.value);
            } catch (...) {
                written.value.reset();
                written.failure = std::current_exception();
            }
            post<T>(std::move(apply), std::move(written), std::move(window));
            return true;
        },
        [](JobResult<bool> &) {});
}

template <class T, class Write, class Apply>
void ChatController::onStoreThenReload(Write write, Apply apply) {
    onStoreThenRead<T>(
        std::move(write),
        [read = windowReader()](const persistence::ZorvaStore &, const T &) { return read(); },
        std::move(apply));
}

} // namespace zorva::ui
