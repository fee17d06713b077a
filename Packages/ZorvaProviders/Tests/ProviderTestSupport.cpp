/*
 * Collects what an event stream yields until it ends or throws, answers questions about the
 * collected list, and keeps a locked log of the HTTP responses reported to a diagnostics sink.
 * Events received before a failure stay in the result beside the error, so a test can check both.
 */
#include "ProviderTestSupport.hpp"

namespace zorva::testsupport {

using core::StreamEvent;

std::string DrainedEvents::text() const {
    std::string text;
    for (const auto &event : events) {
        if (const auto *delta = event.as<StreamEvent::TextDelta>()) {
            text += delta->text;
        }
    }
    return text;
}

std::vector<core::ToolCall> DrainedEvents::completedCalls() const {
    std::vector<core::ToolCall> calls;
    for (const auto &event : events) {
        if (const auto *completed = event.as<StreamEvent::ToolCallCompleted>()) {
            calls.push_back(completed->call);
        }
    }
    return calls;
}

// The first completion in the list decides; nullopt means the stream ended or failed without one.
std::optional<core::StopReason> DrainedEvents::stopReason() const {
    for (const auto &event : events) {
        if (const auto *completed = event.as<StreamEvent::MessageCompleted>()) {
            return completed->reason;
        }
    }
    return std::nullopt;
}

DrainedEvents drain(core::AsyncStream<StreamEvent> &stream) {
    DrainedEvents out;
    // Only a ZorvaError becomes data here; any other exception passes through and the collected
    // events are lost.
    try {
        while (auto event = stream.next()) {
            out.events.push_back(std::move(*event));
        }
    } catch (const core::ZorvaError &error) {
        out.error = error;
    }
    return out;
}

void RecordingSink::httpResponse(core::ProviderKind provider, const std::string &modelID,
                                 std::int64_t status, const std::optional<std::string> &requestID,
                                 double timeToHeaders, std::int64_t retryCount) noexcept {
    std::lock_guard lock(m_mutex);
    m_reports.push_back({provider, modelID, status, requestID, timeToHeaders, retryCount});
}

std::vector<RecordingSink::Report> RecordingSink::reports() const {
    // The copy is made under the lock, so callers can read it while other threads report.
    std::lock_guard lock(m_mutex);
    return m_reports;
}

} // namespace zorva::testsupport
