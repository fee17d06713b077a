// Streamed model output split into text and tool calls, in the markup of each model family:
// the cutting of the stream changes nothing, and output without a call comes out whole as text.
#include "LocalFuzz.hpp"
#include "ZorvaLocal/Runtime/Text/ToolCallParser.hpp"

using namespace zorva::local;
namespace fz = zorva::fuzz::local;

namespace {

using Event = ToolCallParser::Event;

// Joins neighbouring texts, which a stream may cut anywhere.
void add(std::vector<Event> &into, std::vector<Event> more) {
    for (auto &event : more) {
        auto *text = std::get_if<ToolCallParser::Text>(&event);
        if (text != nullptr && !into.empty()) {
            if (auto *last = std::get_if<ToolCallParser::Text>(&into.back())) {
                last->text += text->text;
                continue;
            }
        }
        into.push_back(std::move(event));
    }
}

std::vector<Event> run(ToolCallFormat format, const std::vector<std::string_view> &chunks) {
    int next = 0;
    ToolCallParser parser(format, [&next] { return "call" + std::to_string(++next); });
    std::vector<Event> events;
    for (const auto chunk : chunks) {
        add(events, parser.consume(chunk));
    }
    add(events, parser.finish());
    return events;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto input = fz::streamed(fz::text(data, size));
    for (const auto format : {ToolCallFormat::none, ToolCallFormat::taggedJSON,
                              ToolCallFormat::bareJSON, ToolCallFormat::toolCallsTag}) {
        const auto streamed = run(format, input.chunks);
        const auto whole = run(format, {input.text});
        if (streamed != whole) {
            __builtin_trap();
        }
        std::string text;
        bool calls = false;
        for (const auto &event : whole) {
            if (const auto *piece = std::get_if<ToolCallParser::Text>(&event)) {
                text += piece->text;
            } else {
                calls = true;
            }
        }
        if (!calls && text != input.text) {
            __builtin_trap();
        }
    }
    return 0;
}
