#pragma once

// Shared pieces of the adapter tests: draining an event stream, a recording diagnostics sink.

#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <mutex>
#include <optional>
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

// The Responses-side helpers: a stream read whole by value, a sink that also notes negative
// times.
namespace zorva::providers::testing {

struct StreamResult {
    std::vector<core::StreamEvent> events;
    // How the stream ended when it failed.
    std::optional<core::ZorvaError> error;
};

inline StreamResult drain(core::AsyncStream<core::StreamEvent> stream) {
    StreamResult result;
    try {
        while (auto event = stream.next()) {
            result.events.push_back(std::move(*event));
        }
    } catch (const core::ZorvaError &error) {
        result.error = error;
    }
    return result;
}

class RecordingSink final : public core::DiagnosticsSink {
public:
    struct Report {
        core::ProviderKind provider;
        std::string modelID;
        std::int64_t status;
        std::optional<std::string> requestID;
        std::int64_t retryCount;
    };

    void httpResponse(core::ProviderKind provider, const std::string &modelID, std::int64_t status,
                      const std::optional<std::string> &requestID, double timeToHeaders,
                      std::int64_t retryCount) noexcept override {
        std::lock_guard lock(m_mutex);
        m_reports.push_back(Report{provider, modelID, status, requestID, retryCount});
        m_sawNegativeTime = m_sawNegativeTime || timeToHeaders < 0;
    }
    [[nodiscard]] std::vector<Report> reports() const {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }
    [[nodiscard]] bool sawNegativeTime() const {
        std::lock_guard lock(m_mutex);
        return m_sawNegativeTime;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Report> m_reports;
    bool m_sawNegativeTime = false;
};

} // namespace zorva::providers::testing
