/*
 * Serves chat completions from a local HTTP server at a chosen pace and notes two moments of each
 * answer, so that a benchmark can set its client's times against the server's. A caller sets the
 * pace, sends requests to baseURL() and then reads timings(). Each request copies the pace under
 * the mutex and streams from that copy, while the mutex also guards the timings that the server's
 * threads append.
 */
#pragma once

// An OpenAI-style endpoint on 127.0.0.1 whose completions stream at a set pace.
#include "ConversationCorpus.hpp"
#include "LocalHTTPServer.hpp"
#include "ServedModelStream.hpp"
#include "ZorvaCore/Support/Cancellation.hpp"

#include <chrono>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::bench {

// The endpoint: every completion streams `tokens` deltas, `interval` seconds apart, and records
// when its request arrived and when its first delta had been written.
class ChatServer {
public:
    struct Timing {
        Clock::time_point received;
        Clock::time_point firstWritten;
    };

    ChatServer() {
        // The route is registered before the server starts, so no request can arrive without a
        // handler.
        m_server.routes().Post(
            "/v1/chat/completions",
            [this](const httplib::Request &, httplib::Response &response) { answer(response); });
        m_server.start();
    }
    ~ChatServer() { m_stop.request_stop(); }
    // The route's handler and the running answers hold this object's address, so it must stay
    // where it was built.
    ChatServer(const ChatServer &) = delete;
    ChatServer &operator=(const ChatServer &) = delete;

    [[nodiscard]] std::string baseURL() const { return m_server.url("/v1"); }

    // Applies to requests handled after the call; an answer already streaming keeps the pace it
    // copied.
    void pace(int tokens, double interval) {
        const std::lock_guard lock(m_mutex);
        m_tokens = tokens;
        m_interval = interval;
    }
    // Returns a copy, in the order the first deltas were written, which may differ from the order
    // of arrival. An answer with no tokens, or whose first write failed, has no entry.
    [[nodiscard]] std::vector<Timing> timings() const {
        const std::lock_guard lock(m_mutex);
        return m_timings;
    }

private:
    void answer(httplib::Response &response) {
        const Clock::time_point received = Clock::now();
        int tokens = 0;
        double interval = 0;
        {
            const std::lock_guard lock(m_mutex);
            tokens = m_tokens;
            interval = m_interval;
        }
        // The provider runs after answer() has returned, so it captures its values by copy. One
        // call writes the whole answer.
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, received, tokens, interval](std::size_t, httplib::DataSink &sink) {
                const std::stop_token stop = m_stop.get_token();
                const Clock::time_point begun = Clock::now();
                for (int i = 0; i < tokens; ++i) {
                    if (i > 0 && interval > 0) {
                        // Each delta is due relative to the start, not to the previous delta, so
                        // delays do not add up. At an interval of 0.02, delta 5 is due 100 ms
                        // after the start; if the loop gets there at 93 ms, it waits 7 ms.
                        const auto due = begun + std::chrono::duration<double>(interval * i);
                        try {
                            core::sleepFor(
                                std::chrono::duration<double>(due - Clock::now()).count(), stop);
                        } catch (const core::CancellationError &) {
                            // A stop request ends the wait with this exception, and returning
                            // false abandons the response without its closing events.
                            return false;
                        }
                    }
                    const std::string event = deltaEvent(i == 0 ? "Hel" : " token");
                    if (!sink.write(event.data(), event.size())) {
                        return false;
                    }
                    if (i == 0) {
                        const std::lock_guard lock(m_mutex);
                        m_timings.push_back({received, Clock::now()});
                    }
                }
                if (!sink.write(closingEvents.data(), closingEvents.size())) {
                    return false;
                }
                // Marks the chunked body as complete, so the provider is not called again.
                sink.done();
                return true;
            });
    }

    testsupport::LocalHTTPServer m_server;
    std::stop_source m_stop;
    mutable std::mutex m_mutex;
    int m_tokens = 3;
    double m_interval = 0;
    std::vector<Timing> m_timings;
};

} // namespace zorva::bench
