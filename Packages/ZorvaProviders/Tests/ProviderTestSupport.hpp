#pragma once

// What the adapter tests share: reading a whole event stream, and a diagnostics sink that
// records its reports.

#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"

#include <mutex>
#include <optional>
#include <string>
#include <vector>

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
