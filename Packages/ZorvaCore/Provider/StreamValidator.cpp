#include "ZorvaCore/Provider/StreamValidator.hpp"

#include "ZorvaCore/Support/Text.hpp"

#include <utility>

namespace zorva::core {
namespace {

[[noreturn]] void violation(std::string detail) {
    throw ZorvaError::protocolViolation(std::move(detail));
}

// A call identifier in normal form, so that equivalent spellings are one call. ASCII, what
// providers send, is its own normal form and needs no copy.
const std::string &callKey(const std::string &id, std::string &normalized) {
    if (text::isASCII(id)) {
        return id;
    }
    normalized = text::nfc(id);
    return normalized;
}

} // namespace

StreamValidator::Accepted StreamValidator::accept(StreamEvent event) {
    using E = StreamEvent;
    if (finished) {
        violation("event after the end of the message");
    }
    Accepted out;
    if (event.kind() == E::Kind::messageStarted) {
        if (!started) {
            started = true;
            out.append(std::move(event));
        }
        return out;
    }
    if (!started) {
        started = true;
        out.append(E::messageStarted(MessageStart{}));
    }
    switch (event.kind()) {
    case E::Kind::toolCallStarted: {
        const auto &id = event.as<E::ToolCallStarted>()->id;
        std::string normalized;
        const auto &key = callKey(id, normalized);
        // The insertion is the look-up: it changes nothing when the call is already open.
        if (completedCalls.contains(key) || !openCalls.insert(key).second) {
            violation("tool call " + id + " started twice");
        }
        break;
    }
    case E::Kind::toolCallDelta: {
        std::string normalized;
        if (!openCalls.contains(callKey(event.as<E::ToolCallDelta>()->id, normalized))) {
            violation("arguments for a tool call that was never started");
        }
        break;
    }
    case E::Kind::toolCallCompleted: {
        const auto &id = event.as<E::ToolCallCompleted>()->call.id;
        std::string normalized;
        const auto &key = callKey(id, normalized);
        if (!completedCalls.insert(key).second) {
            violation("tool call " + id + " completed twice");
        }
        openCalls.erase(key);
        break;
    }
    case E::Kind::messageCompleted:
        // Only a tool-calls stop needs its calls closed; any other reason ends the message.
        if (event.as<E::MessageCompleted>()->reason == StopReason::toolCalls &&
            !openCalls.empty()) {
            violation("the message ended with an unfinished tool call");
        }
        finished = true;
        break;
    case E::Kind::error:
        finished = true;
        break;
    case E::Kind::messageStarted:
    case E::Kind::textDelta:
    case E::Kind::reasoningSummaryDelta:
    case E::Kind::usage:
        break;
    }
    out.append(std::move(event));
    return out;
}

} // namespace zorva::core
