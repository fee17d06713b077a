#pragma once

// An OpenAI-compatible chat endpoint on 127.0.0.1 whose answer streams as slowly as the test
// says: each delta goes out when the test releases it, and the stream stays open until the test
// ends it or the client goes. Custom endpoints reach it at url("/v1"); it lists models only
// once listModel() names one.

#include "LocalHTTPServer.hpp"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace zorva::ui::testing {

class PacedChatServer {
public:
    PacedChatServer() {
        m_server.routes().Post("/v1/chat/completions", [this](const httplib::Request &request,
                                                              httplib::Response &response) {
            {
                std::lock_guard lock(m_mutex);
                m_lastBody = request.body;
                m_lastAuthorization = request.get_header_value("Authorization");
            }
            answer(response);
        });
        m_server.routes().Get("/v1/models",
                              [this](const httplib::Request &, httplib::Response &response) {
                                  std::lock_guard lock(m_mutex);
                                  if (!m_listed) {
                                      response.status = 404;
                                      return;
                                  }
                                  response.set_content(R"({"object":"list","data":[{"id":")" +
                                                           *m_listed + R"(","object":"model"}]})",
                                                       "application/json");
                              });
        m_server.start();
    }
    ~PacedChatServer() {
        {
            std::lock_guard lock(m_mutex);
            m_closing = true;
        }
        m_changed.notify_all();
    }
    PacedChatServer(const PacedChatServer &) = delete;
    PacedChatServer &operator=(const PacedChatServer &) = delete;

    [[nodiscard]] std::string url(const std::string &path = "") const { return m_server.url(path); }

    // Sends one content delta on the open stream (or the next one to open).
    void release(const std::string &delta) { push(chunk(delta)); }
    // Ends the stream as a finished answer.
    void finish() {
        push("data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
             "\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{},"
             "\"finish_reason\":\"stop\"}]}\n\n");
        push("data: [DONE]\n\n");
    }
    // Ends the stream as a finished answer that reports its tokens.
    void finish(int inputTokens, int outputTokens) {
        push("data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
             "\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{},"
             "\"finish_reason\":\"stop\"}]}\n\n");
        push("data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
             "\"model\":\"m\",\"choices\":[],\"usage\":{\"prompt_tokens\":" +
             std::to_string(inputTokens) +
             ",\"completion_tokens\":" + std::to_string(outputTokens) +
             ",\"total_tokens\":" + std::to_string(inputTokens + outputTokens) + "}}\n\n");
        push("data: [DONE]\n\n");
    }
    void listModel(std::string id) {
        std::lock_guard lock(m_mutex);
        m_listed = std::move(id);
    }
    // The next request is refused with `status` and a JSON error body.
    void failNext(int status, std::string message) {
        std::lock_guard lock(m_mutex);
        m_failure = {status, std::move(message)};
    }

    [[nodiscard]] std::size_t requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }
    // The body and the Authorization header of the latest request.
    [[nodiscard]] std::string lastBody() const {
        std::lock_guard lock(m_mutex);
        return m_lastBody;
    }
    [[nodiscard]] std::string lastAuthorization() const {
        std::lock_guard lock(m_mutex);
        return m_lastAuthorization;
    }
    // True once the client closed the held stream, within `limit`; the stream is probed with
    // comment lines, which carry no text, until a write fails.
    bool clientGone(std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock lock(m_mutex);
        m_probing = true;
        m_changed.notify_all();
        return m_changed.wait_for(lock, limit, [&] { return m_gone; });
    }

private:
    static std::string chunk(const std::string &delta) {
        std::string escaped;
        for (const char c : delta) {
            if (c == '\n') {
                escaped += "\\n";
                continue;
            }
            if (c == '"' || c == '\\') {
                escaped += '\\';
            }
            escaped += c;
        }
        return "data: {\"id\":\"c\",\"object\":\"chat.completion.chunk\",\"created\":1,"
               "\"model\":\"m\",\"choices\":[{\"index\":0,\"delta\":{\"content\":\"" +
               escaped + "\"},\"finish_reason\":null}]}\n\n";
    }
    void push(std::string piece) {
        {
            std::lock_guard lock(m_mutex);
            m_pending.push_back(std::move(piece));
        }
        m_changed.notify_all();
    }

    void answer(httplib::Response &response) {
        {
            std::lock_guard lock(m_mutex);
            ++m_requests;
            if (m_failure) {
                response.status = m_failure->first;
                response.set_content(R"({"error":{"message":")" + m_failure->second +
                                         R"(","type":"server_error"}})",
                                     "application/json");
                m_failure.reset();
                return;
            }
        }
        response.set_chunked_content_provider("text/event-stream", [this](std::size_t,
                                                                          httplib::DataSink &sink) {
            for (;;) {
                std::optional<std::string> piece;
                {
                    std::unique_lock lock(m_mutex);
                    // The limit only keeps a broken test from holding the server forever.
                    const bool woke = m_changed.wait_for(lock, std::chrono::seconds(60), [&] {
                        return m_closing || m_probing || !m_pending.empty();
                    });
                    if (!woke || m_closing) {
                        return false;
                    }
                    if (!m_pending.empty()) {
                        piece = std::move(m_pending.front());
                        m_pending.pop_front();
                    }
                }
                if (piece) {
                    const bool last = piece->starts_with("data: [DONE]");
                    if (!sink.write(piece->data(), piece->size())) {
                        markGone();
                        return false;
                    }
                    if (last) {
                        sink.done();
                        return true;
                    }
                    continue;
                }
                // Probing: a closed peer shows as a failed write once its reset is back.
                static constexpr char comment[] = ": probe\n\n";
                if (!sink.is_writable() || !sink.write(comment, sizeof comment - 1)) {
                    markGone();
                    return false;
                }
                std::unique_lock lock(m_mutex);
                m_changed.wait_for(lock, std::chrono::milliseconds(5), [&] { return m_closing; });
            }
        });
    }
    void markGone() {
        {
            std::lock_guard lock(m_mutex);
            m_gone = true;
        }
        m_changed.notify_all();
    }

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<std::string> m_pending;
    std::size_t m_requests = 0;
    std::string m_lastBody;
    std::string m_lastAuthorization;
    std::optional<std::pair<int, std::string>> m_failure;
    std::optional<std::string> m_listed;
    bool m_probing = false;
    bool m_gone = false;
    bool m_closing = false;
    // Last: it stops first, while the handlers' state still lives.
    testsupport::LocalHTTPServer m_server;
};

} // namespace zorva::ui::testing
