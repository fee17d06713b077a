// Outside text placed inside a prompt element: once its tags are neutralised, none is left to
// neutralise.
#include "ZorvaCore/Support/MarkupTags.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    constexpr std::string_view nameCharacters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-_";
    std::string tagName;
    for (auto length = input.ConsumeIntegralInRange(1, 12); length > 0; --length) {
        tagName +=
            nameCharacters[input.ConsumeIntegralInRange<std::size_t>(0, nameCharacters.size() - 1)];
    }
    const std::string text = input.ConsumeRemainingBytesAsString();
    const std::string once = zorva::core::markup::withoutTags(text, tagName);
    if (zorva::core::markup::withoutTags(once, tagName) != once) {
        __builtin_trap();
    }
    return 0;
}
