#pragma once

#include "ZorvaCore/Domain/GenerationRequest.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaProviders/ProviderSupport/ProviderHTTP.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace zorva::providers {

// One vendor's variant of the Chat Completions protocol: how reasoning is asked for and replayed,
// which optional fields are sent, and three hooks that edit, repair and reinterpret. Built once
// per adapter and shared read-only by its concurrent requests, so hooks keep no state.
struct ChatCompletionsDialect {
    // How the request's reasoning effort is written.
    enum class Reasoning {
        object,              // "reasoning": {"effort": ...}, "none" for off
        effortField,         // "reasoning_effort", nothing for off
        effortFieldWithNone, // "reasoning_effort", "none" for off
        managed,             // nothing: the vendor or a hook decides
    };

    // Which reasoning text the vendor streams that must go back on the next turn, and how.
    class Replay {
    public:
        struct ReasoningField {
            std::string format;
            std::string field;
            friend bool operator==(const ReasoningField &, const ReasoningField &) = default;
        };
        struct ThinkingChunks {
            std::string format;
            friend bool operator==(const ThinkingChunks &, const ThinkingChunks &) = default;
        };
        struct ReasoningDetails {
            std::string format;
            friend bool operator==(const ReasoningDetails &, const ReasoningDetails &) = default;
        };
        struct None {
            friend bool operator==(const None &, const None &) = default;
        };

        [[nodiscard]] static Replay reasoningField(std::string format, std::string field) {
            return Replay(ReasoningField{std::move(format), std::move(field)});
        }
        [[nodiscard]] static Replay thinkingChunks(std::string format) {
            return Replay(ThinkingChunks{std::move(format)});
        }
        [[nodiscard]] static Replay reasoningDetails(std::string format) {
            return Replay(ReasoningDetails{std::move(format)});
        }
        [[nodiscard]] static Replay none() { return Replay(None{}); }

        template <class Case>
        [[nodiscard]] const Case *as() const {
            return std::get_if<Case>(&m_value);
        }
        // The envelope format name; absent for none.
        [[nodiscard]] const std::string *format() const;

        friend bool operator==(const Replay &, const Replay &) = default;

    private:
        using Value = std::variant<ReasoningField, ThinkingChunks, ReasoningDetails, None>;
        explicit Replay(Value value)
            : m_value(std::move(value)) {}
        Value m_value;
    };

    // The request body: a JSON object keyed by wire names.
    using Body = core::JSONValue;
    // The vendor's last edit of the body before it is first sent.
    using Prepare = std::function<void(const core::GenerationRequest &, Body &)>;
    // Repairs the body after a rejection; true when it changed it and it is to be sent again.
    using Adjust = std::function<bool(const ProviderHTTP::Failure &, Body &)>;
    // Rewrites every failure before it is judged.
    using Normalize = std::function<ProviderHTTP::Failure(const ProviderHTTP::Failure &)>;

    Reasoning reasoning = Reasoning::managed;
    Replay replay = Replay::none();
    // Ask the stream to report token usage ("stream_options").
    bool requestsUsage = false;
    // Write routing preferences as the aggregator fields "provider" and "models".
    bool includesRouting = false;
    // "max_tokens" or "max_completion_tokens".
    std::string maxTokensKey = "max_tokens";
    // Absent: the seed is never sent.
    std::optional<std::string> seedKey;
    Prepare prepare;
    Adjust adjust;
    // Absent: failures pass unchanged.
    Normalize normalize;

    [[nodiscard]] ProviderHTTP::Failure normalized(const ProviderHTTP::Failure &failure) const {
        return normalize ? normalize(failure) : failure;
    }
};

} // namespace zorva::providers
