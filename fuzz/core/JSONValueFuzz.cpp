// JSON text from providers, catalogues and stored rows: the main parser, the wide-number
// fallback, and a parsed value's serialisation read back.
#include "ZorvaCore/Domain/JSONFallbackParser.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using zorva::core::JSONValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    auto value = JSONValue::parse(text);
    if (!value) {
        value = zorva::core::parseWithWideNumbers(text);
    }
    if (value && !JSONValue::parse(value->serialized())) {
        __builtin_trap(); // what we write must read back
    }
    return 0;
}
