#pragma once

// Shared pieces of the adapter tests: draining an event stream, a recording diagnostics sink.

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Provider/EventSink.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace zorva::testsupport {

struct DrainedEvents {
    std::vector<core::StreamEvent> events;
    std::optional<core::ZorvaError> error;

    [[nodiscard]] std::string text() const;
    [[nodiscard]] std::vector<core::ToolCall> completedCalls() const;
    [[nodiscard]] std::optional<core::StopReason> stopReason() const;
};

[[nodiscard]] DrainedEvents drain(core::AsyncStream<core::StreamEvent> &stream);

// drain() of a stream given by value.
inline DrainedEvents drained(core::AsyncStream<core::StreamEvent> stream) {
    return drain(stream);
}

// What `source.streamInto(request, …)` hands over on this thread, and how it ended.
template <class Source>
DrainedEvents drainInPlace(const Source &source, const core::GenerationRequest &request) {
    DrainedEvents out;
    const core::EventSink sink([&](core::StreamEvent event) {
        out.events.push_back(std::move(event));
        return true;
    });
    try {
        source.streamInto(request, sink, std::stop_token{});
    } catch (const core::ZorvaError &error) {
        out.error = error;
    }
    return out;
}

// Runs the body and gives the ZorvaError it throws (absent when it throws none).
template <class Body>
std::optional<core::ZorvaError> failureOf(Body &&body) {
    try {
        body();
    } catch (const core::ZorvaError &error) {
        return error;
    }
    return std::nullopt;
}

class RecordingSink final : public core::DiagnosticsSink {
public:
    struct Report {
        core::ProviderKind provider;
        std::string modelID;
        std::int64_t status;
        std::optional<std::string> requestID;
        double timeToHeaders;
        std::int64_t retryCount;
    };
    void httpResponse(core::ProviderKind provider, const std::string &modelID, std::int64_t status,
                      const std::optional<std::string> &requestID, double timeToHeaders,
                      std::int64_t retryCount) noexcept override;
    [[nodiscard]] std::vector<Report> reports() const;

private:
    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
};

} // namespace zorva::testsupport
