// A search hit shown in Knowledge: the query's terms, the excerpt around the first match and
// the ranges set in bold, for any passage and query.
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaUI/Knowledge/KnowledgeSnippet.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace zorva;

// The first byte gives the excerpt's radius, 0 to 63; what follows is the query up to the first
// newline, then the passage.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t radius = data[0] % 64;
    const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
    // Without a newline, find gives npos and the whole input is the query. The start of the
    // passage is clamped too, for substr throws past the end: for "ab", line is 2 and the passage
    // starts at min(3, 2), so it is empty.
    const std::size_t line = std::min(input.find('\n'), input.size());
    const std::string_view query = input.substr(0, line);
    const std::string_view text = input.substr(std::min(line + 1, input.size()));
    if (!core::text::isValidUTF8(query) || !core::text::isValidUTF8(text)) {
        return 0;
    }
    const auto terms = ui::KnowledgeSnippet::terms(query);
    for (std::size_t i = 0; i < terms.size(); ++i) {
        if (terms[i].empty() ||
            std::find(terms.begin(), terms.begin() + static_cast<std::ptrdiff_t>(i), terms[i]) !=
                terms.begin() + static_cast<std::ptrdiff_t>(i)) {
            __builtin_trap();
        }
    }
    if (!core::text::isValidUTF8(ui::KnowledgeSnippet::excerpt(text, query, radius))) {
        __builtin_trap();
    }
    // The order of the tests matters: start before end and end within the text, or the subtraction
    // could wrap and substr throw.
    for (const auto &range : ui::KnowledgeSnippet::boldRanges(text, query)) {
        if (range.startByte >= range.endByte || range.endByte > text.size() ||
            !core::text::isValidUTF8(
                text.substr(range.startByte, range.endByte - range.startByte))) {
            __builtin_trap();
        }
    }
    return 0;
}
