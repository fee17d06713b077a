#pragma once

#include "ZorvaCore/Support/AsyncStream.hpp"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

// A small session interface over an operating system's own language model. No backend exists
// on this platform; the provider runs on whatever session its factory makes.
namespace zorva::local {

struct SystemTextSegment {
    std::string id;
    std::string content;
};

// The entries a session continues from: instructions, the user's prompts and the model's
// responses, each with a fresh identifier.
struct SystemTranscript {
    struct Instructions {
        std::string id;
        std::vector<SystemTextSegment> segments;
    };
    struct Prompt {
        std::string id;
        std::vector<SystemTextSegment> segments;
    };
    struct Response {
        std::string id;
        std::vector<SystemTextSegment> segments;
    };
    using Entry = std::variant<Instructions, Prompt, Response>;

    std::vector<Entry> entries;
};

struct SystemGenerationOptions {
    std::optional<double> temperature;
    std::optional<std::int64_t> maximumResponseTokens;
};

struct SystemModelUsage {
    std::int64_t inputTotal = 0;
    std::int64_t inputCached = 0;
    std::int64_t outputTotal = 0;
    std::int64_t outputReasoning = 0;
};

// The whole answer so far.
struct SystemResponseSnapshot {
    std::string content;
    std::optional<SystemModelUsage> usage;
};

// A failure of the system model, by the model's own reasons.
class SystemModelError final : public std::exception {
public:
    enum class Kind {
        exceededContextWindowSize,
        assetsUnavailable,
        guardrailViolation,
        refusal,
        unsupportedGuide,
        unsupportedLanguageOrLocale,
        decodingFailure,
        rateLimited,
        concurrentRequests,
        transcriptMutationWhileResponding,
        unsupportedCapability,
        unsupportedTranscriptContent,
        timeout,
        modelUnavailable,
        other,
    };
    explicit SystemModelError(Kind kind)
        : m_kind(kind) {}
    [[nodiscard]] Kind kind() const noexcept { return m_kind; }
    [[nodiscard]] const char *what() const noexcept override { return "system model failure"; }

private:
    Kind m_kind;
};

class SystemModelSession {
public:
    virtual ~SystemModelSession() = default;
    // The snapshots of the answer to a prompt; the stream may fail with SystemModelError.
    [[nodiscard]] virtual core::AsyncStream<SystemResponseSnapshot>
    streamResponse(const std::string &prompt, const SystemGenerationOptions &options) = 0;
};

} // namespace zorva::local
