// Stored JSON text read back after a crash, and texts that are not UTF-8 written: what the store
// writes is compact JSON that reads back as the value it wrote (ill-formed UTF-8 repaired).
#include "ZorvaCore/Domain/Coding.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaPersistence/Support/DBJSON.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

using zorva::core::JSONValue;
namespace detail = zorva::persistence::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string key = input.ConsumeRandomLengthString(32);
    const std::string loose = input.ConsumeRandomLengthString();
    const std::string stored = input.ConsumeRemainingBytesAsString();

    // Any bytes as a key and a text, written and read back.
    const JSONValue written = JSONValue::object({{key, JSONValue(loose)}});
    const JSONValue repaired = detail::repairedText(written);
    if (!(detail::parseStoredJSON(detail::storedJSONText(written)) == repaired)) {
        __builtin_trap();
    }

    std::optional<JSONValue> value;
    try {
        value = detail::parseStoredJSON(stored);
    } catch (const zorva::core::DecodingError &) {
        return 0;
    }
    std::string text;
    try {
        text = detail::storedJSONText(*value);
    } catch (const zorva::persistence::JSONEncodingError &) {
        return 0; // a number too large for a double
    }
    if (!(detail::parseStoredJSON(text) == detail::repairedText(*value))) {
        __builtin_trap();
    }
    return 0;
}
