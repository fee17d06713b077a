// Code blocks of the export files: the fence is at least three backticks and longer than any
// backtick run inside, so no text can close it early.
#include "ZorvaPersistence/Support/Markdown.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // The exports name no language or "json".
    const std::string language = input.ConsumeBool() ? "json" : "";
    const std::string text = input.ConsumeRemainingBytesAsString();
    const std::string block = zorva::persistence::Markdown::fenced(text, language);

    std::size_t longest = 0;
    for (std::size_t run = 0; const char c : text) {
        run = c == '`' ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    const std::size_t fence = block.find_first_not_of('`');
    if (fence == std::string::npos || fence < 3 || fence <= longest) {
        __builtin_trap();
    }
    const std::string closing = "\n" + std::string(fence, '`');
    if (block.compare(fence, language.size() + 1, language + "\n") != 0 ||
        block.size() < fence + language.size() + closing.size() ||
        block.compare(block.size() - closing.size(), closing.size(), closing) != 0) {
        __builtin_trap();
    }
    return 0;
}
