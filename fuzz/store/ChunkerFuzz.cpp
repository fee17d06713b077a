// A document's text cut for the knowledge search, with the first two bytes choosing the chunk
// size and the overlap: every chunk is non-empty, valid UTF-8 when the text is and no longer
// than the chunk size; paragraphs are trimmed, and a text has chunks when it has a paragraph.
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaPersistence/Documents/Chunker.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using zorva::persistence::Chunker;
namespace text = zorva::core::text;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 2) {
        return 0;
    }
    const Chunker chunker(data[0] * 4, data[1] * 2);
    if (chunker.targetSize < 16 || chunker.overlap < 0 ||
        chunker.overlap > chunker.targetSize / 2) {
        __builtin_trap();
    }
    const std::string_view input(reinterpret_cast<const char *>(data) + 2, size - 2);
    const bool valid = text::isValidUTF8(input);
    const auto chunks = chunker.chunks(input);
    const auto most = static_cast<std::size_t>(chunker.targetSize);
    for (const auto &chunk : chunks) {
        if (chunk.empty() || (valid && !text::isValidUTF8(chunk)) ||
            (valid && text::characterCount(chunk) > most)) {
            __builtin_trap();
        }
    }
    for (const auto &paragraph : Chunker::paragraphs(input)) {
        if (paragraph.empty() || paragraph != text::trimmed(paragraph)) {
            __builtin_trap();
        }
    }
    if (chunks.empty() != Chunker::paragraphs(input).empty()) {
        __builtin_trap();
    }
    return 0;
}
