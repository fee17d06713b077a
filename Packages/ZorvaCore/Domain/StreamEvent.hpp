#pragma once

#include "ZorvaCore/Domain/MessageStart.hpp"
#include "ZorvaCore/Domain/StopReason.hpp"
#include "ZorvaCore/Domain/TokenUsage.hpp"
#include "ZorvaCore/Domain/ToolCall.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <functional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorva::core {

// One event of the stream every provider answers a generation request with. It exists only in
// memory while the stream is read.
class StreamEvent {
public:
    // The provider accepted the request and began its answer.
    struct MessageStarted {
        MessageStart start;

        static constexpr auto fields() {
            return std::tuple{field("start", &MessageStarted::start)};
        }
    };
    // The next piece of answer text.
    struct TextDelta {
        std::string text{};

        static constexpr auto fields() { return std::tuple{field("text", &TextDelta::text)}; }
    };
    // The next piece of the visible reasoning.
    struct ReasoningSummaryDelta {
        std::string text{};

        static constexpr auto fields() {
            return std::tuple{field("text", &ReasoningSummaryDelta::text)};
        }
    };
    // The model opened a tool call.
    struct ToolCallStarted {
        std::string id{};
        std::string name{};

        static constexpr auto fields() {
            return std::tuple{field("id", &ToolCallStarted::id),
                              field("name", &ToolCallStarted::name)};
        }
    };
    // The next fragment of the JSON text of the arguments of the open call `id`.
    struct ToolCallDelta {
        std::string id{};
        std::string argumentsFragment{};

        static constexpr auto fields() {
            return std::tuple{field("id", &ToolCallDelta::id),
                              field("argumentsFragment", &ToolCallDelta::argumentsFragment)};
        }
    };
    struct ToolCallCompleted {
        ToolCall call;

        static constexpr auto fields() {
            return std::tuple{field("call", &ToolCallCompleted::call)};
        }
    };
    // The provider's latest figures; a stream may carry several.
    struct Usage {
        TokenUsage usage;

        static constexpr auto fields() { return std::tuple{field("usage", &Usage::usage)}; }
    };
    // The answer ended normally.
    struct MessageCompleted {
        StopReason reason;

        static constexpr auto fields() {
            return std::tuple{field("reason", &MessageCompleted::reason)};
        }
    };
    // The answer ended by a failure.
    struct Error {
        ZorvaError error;

        static constexpr auto fields() { return std::tuple{field("error", &Error::error)}; }
    };

    // In case order; the index is mixed into the hash.
    using Value = std::variant<MessageStarted, TextDelta, ReasoningSummaryDelta, ToolCallStarted,
                               ToolCallDelta, ToolCallCompleted, Usage, MessageCompleted, Error>;
    enum class Kind {
        messageStarted,
        textDelta,
        reasoningSummaryDelta,
        toolCallStarted,
        toolCallDelta,
        toolCallCompleted,
        usage,
        messageCompleted,
        error,
    };

    template <class Case>
    requires std::is_constructible_v<Value, Case> StreamEvent(Case payload)
        : m_value(std::in_place_type<Case>, std::move(payload)) {}

    [[nodiscard]] static StreamEvent messageStarted(MessageStart start) {
        return MessageStarted{std::move(start)};
    }
    [[nodiscard]] static StreamEvent textDelta(std::string text) {
        return TextDelta{std::move(text)};
    }
    [[nodiscard]] static StreamEvent reasoningSummaryDelta(std::string text) {
        return ReasoningSummaryDelta{std::move(text)};
    }
    [[nodiscard]] static StreamEvent toolCallStarted(std::string id, std::string name) {
        return ToolCallStarted{std::move(id), std::move(name)};
    }
    [[nodiscard]] static StreamEvent toolCallDelta(std::string id, std::string argumentsFragment) {
        return ToolCallDelta{std::move(id), std::move(argumentsFragment)};
    }
    [[nodiscard]] static StreamEvent toolCallCompleted(ToolCall call) {
        return ToolCallCompleted{std::move(call)};
    }
    [[nodiscard]] static StreamEvent usage(TokenUsage usage) { return Usage{std::move(usage)}; }
    [[nodiscard]] static StreamEvent messageCompleted(StopReason reason) {
        return MessageCompleted{reason};
    }
    [[nodiscard]] static StreamEvent error(ZorvaError error) { return Error{std::move(error)}; }

    [[nodiscard]] Kind kind() const noexcept { return static_cast<Kind>(m_value.index()); }
    [[nodiscard]] const Value &value() const noexcept { return m_value; }
    template <class Case>
    [[nodiscard]] const Case *as() const noexcept {
        return std::get_if<Case>(&m_value);
    }

    // The last event of a stream: messageCompleted or error.
    [[nodiscard]] bool isTerminal() const noexcept {
        return kind() == Kind::messageCompleted || kind() == Kind::error;
    }

    // The same case with equal payloads.
    static constexpr auto fields() { return std::tuple{field("value", &StreamEvent::m_value)}; }
    friend bool operator==(const StreamEvent &a, const StreamEvent &b) { return equalFields(a, b); }

private:
    Value m_value;
};

} // namespace zorva::core

template <>
struct std::hash<zorva::core::StreamEvent> : zorva::core::FieldHash<zorva::core::StreamEvent> {};
