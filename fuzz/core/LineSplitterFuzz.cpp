// A response body cut into lines: the same bytes in any pieces give the same lines, each free of
// line feeds and well-formed UTF-8.
#include "ZorvaCore/Support/Text.hpp"
#include "core/Chunks.hpp"

#include <cstddef>
#include <cstdint>

using namespace zorva;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const fuzz::ChunkedBody chunked = fuzz::chunkedBody(input);
    const fuzz::SplitLines whole = fuzz::splitLines({chunked.body});
    if (fuzz::splitLines(fuzz::pieces(chunked)) != whole) {
        __builtin_trap();
    }
    for (const auto &line : whole.lines) {
        if (line.find('\n') != std::string::npos || !core::text::isValidUTF8(line)) {
            __builtin_trap();
        }
    }
    return 0;
}
