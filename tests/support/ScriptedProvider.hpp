#pragma once

#include "ZorvaCore/Provider/ChatProvider.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"
#include "ZorvaCore/Tests/StreamEventPrinting.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <utility>
#include <variant>
#include <vector>

namespace zorva::core {

namespace testing {

// What a scripted provider's producers saw, shared with the test.
struct ProviderLog {
    std::atomic<int> streams = 0;
    // A producer reached a waitForStop step / was stopped while it waited.
    std::binary_semaphore waiting{0};
    std::atomic<bool> stoppedWhileWaiting = false;
    std::atomic<int> running = 0;
    std::mutex mutex;
    std::vector<GenerationRequest> requests;
};

// Steps of a scripted stream: yield an event, fail with an exception, or wait (up to a minute)
// until stopped and then fail with `thenThrow`.
struct WaitForStop {
    std::exception_ptr thenThrow = std::make_exception_ptr(CancellationError());
};
using Step = std::variant<StreamEvent, std::exception_ptr, WaitForStop>;

template <class E>
Step fail(E error) {
    return std::make_exception_ptr(std::move(error));
}

// Where a scripted provider plays its script: on a stream of its own that it reads on the
// caller's thread (as the on-device engine's generations run), or in place on the caller's
// thread.
enum class Producing { ownThread, inPlace };

// A provider whose stream plays a fixed script.
class ScriptedProvider final : public ChatProvider {
public:
    explicit ScriptedProvider(std::vector<Step> script,
                              std::shared_ptr<ProviderLog> log = std::make_shared<ProviderLog>(),
                              Producing producing = Producing::ownThread)
        : m_script(std::move(script))
        , m_log(std::move(log))
        , m_producing(producing) {}

    [[nodiscard]] ProviderKind kind() const override { return ProviderKind::openAI; }
    [[nodiscard]] std::vector<ModelInfo> listModels(std::stop_token) const override { return {}; }
    [[nodiscard]] ConnectionStatus verify(std::stop_token) const override {
        return ConnectionStatus{.ok = true, .detail = "ok", .checkedAt = now()};
    }

    void stream(const GenerationRequest &request, const EventSink &sink,
                std::stop_token stop) const override {
        logRequest(request);
        if (m_producing == Producing::inPlace) {
            play(m_script, *m_log, sink, stop);
            return;
        }
        AsyncStream<StreamEvent> events(
            [script = m_script, log = m_log](const auto &out, std::stop_token stopping) {
                play(script, *log, out, stopping);
            });
        forwardEvents(events, sink, stop);
    }

    [[nodiscard]] const std::shared_ptr<ProviderLog> &log() const { return m_log; }

private:
    void logRequest(const GenerationRequest &request) const {
        ++m_log->streams;
        std::lock_guard lock(m_log->mutex);
        m_log->requests.push_back(request);
    }

    // What a yield returns is not looked at: only a stop ends the script early.
    static void play(const std::vector<Step> &script, ProviderLog &log, const EventSink &out,
                     const std::stop_token &stop) {
        ++log.running;
        struct Done {
            ProviderLog &log;
            ~Done() { --log.running; }
        } done{log};
        for (const auto &step : script) {
            if (const auto *event = std::get_if<StreamEvent>(&step)) {
                (void)out.yield(*event);
            } else if (const auto *failure = std::get_if<std::exception_ptr>(&step)) {
                std::rethrow_exception(*failure);
            } else {
                log.waiting.release();
                try {
                    sleepFor(60, stop);
                } catch (const CancellationError &) {
                    log.stoppedWhileWaiting = true;
                    std::rethrow_exception(std::get<WaitForStop>(step).thenThrow);
                }
                ADD_FAILURE() << "the provider's producer was never stopped";
            }
        }
    }

    std::vector<Step> m_script;
    std::shared_ptr<ProviderLog> m_log;
    Producing m_producing;
};

// Every event of a stream, to its end.
inline std::vector<StreamEvent> drain(AsyncStream<StreamEvent> &stream) {
    std::vector<StreamEvent> out;
    while (auto event = stream.next()) {
        out.push_back(std::move(*event));
    }
    return out;
}

} // namespace testing
} // namespace zorva::core
