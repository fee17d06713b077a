// Tool arguments from a model checked against a tool's schema; the schema fuzzed too, as a
// custom endpoint's or a delegate's tool may publish any. `issues` never throws; `validate`
// fails only with a ToolError.
#include "ZorvaAgents/SchemaValidator/SchemaValidator.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Domain/ToolDefinition.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using zorva::core::JSONValue;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string schemaText = input.ConsumeRandomLengthString();
    const std::string valueText = input.ConsumeRemainingBytesAsString();
    const auto schema = JSONValue::parse(schemaText);
    const auto value = JSONValue::parse(valueText);
    if (!schema || !value) {
        return 0;
    }
    (void)zorva::agents::SchemaValidator::issues(*value, *schema);
    try {
        zorva::agents::SchemaValidator::validate(*value, {"tool", "A tool.", *schema});
    } catch (const zorva::agents::ToolError &) {
    }
    return 0;
}
