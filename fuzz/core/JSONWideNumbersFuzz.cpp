// The parser for documents with numbers past 64 bits, against the main parser: where both read
// a text they read the same value, and what it reads serialises to text that reads back.
#include "ZorvaCore/Domain/JSONFallbackParser.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using zorva::core::JSONValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const auto wide = zorva::core::parseWithWideNumbers(text);
    if (!wide) {
        return 0;
    }
    if (const auto main = JSONValue::parse(text); main && !(*main == *wide)) {
        __builtin_trap();
    }
    if (!JSONValue::parse(wide->serialized())) {
        __builtin_trap();
    }
    return 0;
}
