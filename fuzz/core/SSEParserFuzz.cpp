// An event stream as the providers read it, lines from the splitter into the parser: the same
// bytes in any pieces give the same events.
#include "ZorvaCore/Transport/SSEParser.hpp"
#include "core/Chunks.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

using namespace zorva;

namespace {

std::vector<core::SSEEvent> events(const std::vector<std::string_view> &parts) {
    std::vector<core::SSEEvent> out;
    core::SSEParser parser;
    for (const auto &line : fuzz::splitLines(parts).lines) {
        if (auto event = parser.feed(line)) {
            out.push_back(std::move(*event));
        }
    }
    if (auto event = parser.finish()) {
        out.push_back(std::move(*event));
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const fuzz::ChunkedBody chunked = fuzz::chunkedBody(input);
    if (events(fuzz::pieces(chunked)) != events({chunked.body})) {
        __builtin_trap();
    }
    return 0;
}
