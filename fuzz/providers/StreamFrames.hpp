#pragma once

// Event-stream bodies for the stream decoders: recorded streams as they are, or well-formed
// frames with JSON built from fuzzed pieces and the words the decoder reads, which plain bytes
// would take long to spell; read as the runners read them, splitter then parser.
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/StreamEvent.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Provider/StreamValidator.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaCore/Transport/LineSplitter.hpp"
#include "ZorvaCore/Transport/SSEParser.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorva::fuzz {

struct Vocabulary {
    // Event names the protocol sends ("type" members too); empty when it sends none.
    std::vector<std::string_view> events;
    // Member names and word values the decoder looks for.
    std::vector<std::string_view> words;
};

// The words of a text that lists them separated by spaces.
inline std::vector<std::string_view> wordList(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const auto space = text.find(' ');
        if (space != 0) {
            out.push_back(text.substr(0, space));
        }
        text.remove_prefix(space == std::string_view::npos ? text.size() : space + 1);
    }
    return out;
}

inline std::string_view pick(FuzzedDataProvider &input, const std::vector<std::string_view> &from) {
    return from.empty() ? std::string_view()
                        : from[input.ConsumeIntegralInRange<std::size_t>(0, from.size() - 1)];
}

inline void appendString(std::string_view text, std::string &out) {
    out += core::JSONValue(core::text::repairedUTF8(text)).serialized();
}

inline void appendNumber(FuzzedDataProvider &input, std::string &out) {
    // Indexes, counts and the edges of the number types.
    // clang-format off
    constexpr std::array<std::string_view, 14> edges{
        "0", "1", "-1", "2", "1.5", "-0", "0.1", "1e300", "-1e300", "1e400", "9007199254740993",
        "9223372036854775807", "-9223372036854775808", "18446744073709551616"};
    // clang-format on
    if (input.ConsumeBool()) {
        out += edges[input.ConsumeIntegralInRange<std::size_t>(0, edges.size() - 1)];
        return;
    }
    std::array<char, 24> digits{};
    const auto value = input.ConsumeIntegralInRange<std::int64_t>(-4, 40);
    out.append(digits.data(),
               std::to_chars(digits.data(), digits.data() + digits.size(), value).ptr);
}

inline void appendValue(FuzzedDataProvider &input, const Vocabulary &vocabulary, int depth,
                        std::string &out);

inline void appendObject(FuzzedDataProvider &input, const Vocabulary &vocabulary, int depth,
                         std::string &out, std::optional<std::string_view> type) {
    out += '{';
    bool first = true;
    if (type) {
        out += "\"type\":";
        appendString(*type, out);
        first = false;
    }
    for (auto count = input.ConsumeIntegralInRange(0, 5); count > 0; --count) {
        if (!first) {
            out += ',';
        }
        first = false;
        appendString(input.ConsumeIntegralInRange(0, 7) == 0
                         ? input.ConsumeRandomLengthString(8)
                         : std::string(pick(input, vocabulary.words)),
                     out);
        out += ':';
        appendValue(input, vocabulary, depth - 1, out);
    }
    out += '}';
}

inline void appendValue(FuzzedDataProvider &input, const Vocabulary &vocabulary, int depth,
                        std::string &out) {
    switch (input.ConsumeIntegralInRange(0, depth > 0 ? 9 : 5)) {
    case 0:
        out += "null";
        break;
    case 1:
        out += input.ConsumeBool() ? "true" : "false";
        break;
    case 2:
        appendNumber(input, out);
        break;
    case 3:
        appendString(pick(input, vocabulary.words), out);
        break;
    case 4:
        appendString(pick(input, vocabulary.events), out);
        break;
    case 5:
        appendString(input.ConsumeRandomLengthString(24), out);
        break;
    case 6:
    case 7: {
        out += '[';
        for (auto count = input.ConsumeIntegralInRange(0, 3); count > 0; --count) {
            appendValue(input, vocabulary, depth - 1, out);
            out += count > 1 ? "," : "";
        }
        out += ']';
        break;
    }
    default:
        appendObject(input, vocabulary, depth, out, std::nullopt);
        break;
    }
}

// Frames until the input runs out: mostly an event (its name, when the protocol names events)
// with one JSON object as data, sometimes cut over two data lines; also keep-alive comments,
// "[DONE]" and data that is not JSON.
inline std::string frames(FuzzedDataProvider &input, const Vocabulary &vocabulary) {
    std::string out;
    const std::string_view end = input.ConsumeBool() ? "\n" : "\r\n";
    for (int frame = 0; frame < 48 && input.remaining_bytes() > 0; ++frame) {
        switch (input.ConsumeIntegralInRange(0, 11)) {
        case 0:
            out.append(": keep-alive").append(end).append(end);
            continue;
        case 1:
            out.append("data: [DONE]").append(end).append(end);
            continue;
        case 2:
            out.append("data: ")
                .append(input.ConsumeRandomLengthString(32))
                .append(end)
                .append(end);
            continue;
        default:
            break;
        }
        std::optional<std::string_view> type;
        if (!vocabulary.events.empty()) {
            type = pick(input, vocabulary.events);
            if (input.ConsumeIntegralInRange(0, 3) != 0) {
                out.append("event: ").append(*type).append(end);
            }
            if (input.ConsumeIntegralInRange(0, 3) == 0) {
                type.reset();
            }
        }
        std::string json;
        appendObject(input, vocabulary, 4, json, type);
        if (input.ConsumeIntegralInRange(0, 7) == 0) {
            const auto cut = input.ConsumeIntegralInRange<std::size_t>(0, json.size());
            out.append("data: ").append(json.substr(0, cut)).append(end);
            json.erase(0, cut);
        }
        out.append("data: ").append(json).append(end).append(end);
    }
    return out;
}

// A body that begins with a byte below a tab holds the frames' choices; any other body is the
// stream itself, as the recorded streams that seed the target are.
inline std::string body(const std::uint8_t *data, std::size_t size, const Vocabulary &vocabulary) {
    if (size > 0 && data[0] < '\t') {
        FuzzedDataProvider input(data + 1, size - 1);
        return frames(input, vocabulary);
    }
    return std::string(reinterpret_cast<const char *>(data), size);
}

// The body's events in order, the pending one at its end included, as long as `consume`
// returns true (the decoder has not finished).
template <class Consume>
void readEvents(std::string_view body, Consume &&consume) {
    core::LineSplitter splitter;
    core::SSEParser parser;
    bool reading = true;
    const auto line = [&](std::string text) {
        if (reading) {
            if (auto event = parser.feed(text)) {
                reading = consume(*event);
            }
        }
    };
    if (splitter.append(body, line) != core::LineSplitter::Status::ok) {
        return;
    }
    if (auto last = splitter.finish()) {
        line(std::move(*last));
    }
    if (reading) {
        if (auto event = parser.finish()) {
            consume(*event);
        }
    }
}

// The decoder's events through the order check the orchestrator puts them through; a refusal
// ends the checking, not the reading.
struct OrderCheck {
    core::StreamValidator validator;
    bool refused = false;

    void operator()(std::vector<core::StreamEvent> events) {
        for (auto &event : events) {
            if (refused) {
                return;
            }
            try {
                (void)validator.accept(std::move(event));
            } catch (const core::ZorvaError &) {
                refused = true;
            }
        }
    }
};

} // namespace zorva::fuzz
