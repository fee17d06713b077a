// Any order of events a provider's decoder may hand on: what the validator lets through starts
// with one message start, holds each call completed once, closes every call before a tool-calls
// stop and ends at its first end; a refusal is a ZorvaError.
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/StreamValidator.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

using namespace zorva::core;
using E = StreamEvent;

namespace {

// Few identifiers, so that calls meet; two spellings of one in Unicode.
std::string callID(FuzzedDataProvider &input) {
    constexpr std::array<std::string_view, 5> known{"call_1", "call_2", "\u00e9", "e\u0301", ""};
    if (input.ConsumeIntegralInRange(0, 7) == 0) {
        return input.ConsumeRandomLengthString(8);
    }
    return std::string(known[input.ConsumeIntegralInRange<std::size_t>(0, known.size() - 1)]);
}

E event(FuzzedDataProvider &input) {
    switch (input.ConsumeIntegralInRange(0, 8)) {
    case 0:
        return E::messageStarted(MessageStart{});
    case 1:
        return E::textDelta(input.ConsumeRandomLengthString(8));
    case 2:
        return E::reasoningSummaryDelta(input.ConsumeRandomLengthString(8));
    case 3:
        return E::toolCallStarted(callID(input), "tool");
    case 4:
        return E::toolCallDelta(callID(input), "{");
    case 5:
        return E::toolCallCompleted(ToolCall{callID(input), "tool", JSONValue(nullptr), {}});
    case 6:
        return E::usage(TokenUsage{});
    case 7:
        return E::messageCompleted(static_cast<StopReason>(input.ConsumeIntegralInRange(0, 7)));
    default:
        return E::error(ZorvaError::network("lost"));
    }
}

std::string key(const std::string &id) {
    return text::nfc(id);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    StreamValidator validator;
    std::size_t passed = 0;
    bool ended = false;
    std::set<std::string> open;
    std::set<std::string> completed;
    while (input.remaining_bytes() > 0) {
        try {
            for (const auto &out : validator.accept(event(input))) {
                if (ended || (passed == 0) != (out.kind() == E::Kind::messageStarted)) {
                    __builtin_trap();
                }
                ++passed;
                if (const auto *started = out.as<E::ToolCallStarted>()) {
                    open.insert(key(started->id));
                } else if (const auto *delta = out.as<E::ToolCallDelta>()) {
                    if (!open.contains(key(delta->id))) {
                        __builtin_trap();
                    }
                } else if (const auto *done = out.as<E::ToolCallCompleted>()) {
                    if (!completed.insert(key(done->call.id)).second) {
                        __builtin_trap();
                    }
                    open.erase(key(done->call.id));
                } else if (const auto *stop = out.as<E::MessageCompleted>()) {
                    if (stop->reason == StopReason::toolCalls && !open.empty()) {
                        __builtin_trap();
                    }
                }
                ended = ended || out.isTerminal();
            }
        } catch (const ZorvaError &) {
            return 0; // the orchestrator ends the attempt at the first refusal
        }
    }
    return 0;
}
