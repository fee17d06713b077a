#pragma once

// What the Gemini and Anthropic adapter tests share: the real transport, a key in a box, a
// recording diagnostics sink and a stream read to its end.

#include "WireServer.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/DiagnosticsSink.hpp"
#include "ZorvaCore/Support/AsyncStream.hpp"
#include "ZorvaCore/Transport/URL.hpp"
#include "ZorvaCore/Transport/URLSessionTransport.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zorva::testsupport {

struct DiagnosticsReport {
    core::ProviderKind provider;
    std::string modelID;
    std::int64_t status;
    std::optional<std::string> requestID;
    std::int64_t retryCount;
};

class RecordingSink final : public core::DiagnosticsSink {
public:
    void httpResponse(core::ProviderKind provider, const std::string &modelID, std::int64_t status,
                      const std::optional<std::string> &requestID, double,
                      std::int64_t retryCount) noexcept override {
        const std::lock_guard lock(m_mutex);
        m_reports.push_back({provider, modelID, status, requestID, retryCount});
    }
    [[nodiscard]] std::vector<DiagnosticsReport> reports() const {
        const std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<DiagnosticsReport> m_reports;
};

// The events of a stream read to its end, and its failure when it failed.
struct StreamResult {
    std::vector<core::StreamEvent> events;
    std::optional<core::ZorvaError> error;
};

inline StreamResult readAll(core::AsyncStream<core::StreamEvent> stream) {
    StreamResult result;
    try {
        while (auto event = stream.next())
            result.events.push_back(std::move(*event));
    } catch (const core::ZorvaError &error) {
        result.error = error;
    }
    return result;
}

// The ZorvaError `operation` throws; cancelled stands for "threw nothing" and fails the test.
template <class Operation>
core::ZorvaError thrownBy(Operation &&operation) {
    try {
        (void)operation();
    } catch (const core::ZorvaError &error) {
        return error;
    }
    ADD_FAILURE() << "nothing was thrown";
    return core::ZorvaError::cancelled();
}

inline std::shared_ptr<core::HTTPTransport> realTransport() {
    return std::make_shared<core::URLSessionTransport>();
}

inline core::URL serverURL(const WireServer &server, const std::string &path) {
    return core::URL::parse(server.url(path)).value();
}

} // namespace zorva::testsupport
