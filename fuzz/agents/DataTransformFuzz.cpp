// The data_transform tool's table text and operations from a model: a whole run, a CSV read
// with any delimiter, and a JSON Pointer lookup. Every failure is a ToolError.
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/DataTransform.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace transform = zorva::agents::DataTransform;
using zorva::core::JSONValue;

namespace {

// Spends one draw on a format. A draw of 2 gives nullopt, so a run is also tried with no format
// named.
std::optional<transform::Format> format(FuzzedDataProvider &input) {
    switch (input.ConsumeIntegralInRange(0, 2)) {
    case 0:
        return transform::Format::csv;
    case 1:
        return transform::Format::json;
    default:
        return std::nullopt;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    // One input takes one of three paths: 0 a whole run, 1 the CSV reader, 2 the pointer lookup.
    const int reader = input.ConsumeIntegralInRange(0, 2);
    try {
        if (reader == 0) {
            // Separate statements fix the order of the two draws. As arguments of one call their
            // order would be unspecified, and a saved input could replay differently under another
            // compiler.
            const auto inputFormat = format(input);
            const auto outputFormat = format(input);
            const std::string delimiter = input.ConsumeRandomLengthString(4);
            const auto operations = JSONValue::parse(input.ConsumeRandomLengthString());
            // Points into operations, which must outlive the run. Text that does not parse leaves
            // this null, and the run gets an empty list instead.
            const auto *list = operations ? operations->arrayValue() : nullptr;
            const std::string table = input.ConsumeRemainingBytesAsString();
            (void)transform::run(table, inputFormat, list ? *list : JSONValue::Array{},
                                 outputFormat, delimiter);
        } else if (reader == 1) {
            // Up to four bytes, so empty and multi-byte delimiters are tried too.
            const std::string delimiter = input.ConsumeRandomLengthString(4);
            const auto table =
                transform::tableFromCSV(input.ConsumeRemainingBytesAsString(), delimiter);
            (void)transform::render(table, transform::Format::csv, delimiter);
            (void)transform::render(table, transform::Format::json, delimiter);
        } else {
            const std::string path = input.ConsumeRandomLengthString();
            // Takes all that is left, so the path has to be drawn before it.
            const auto value = JSONValue::parse(input.ConsumeRemainingBytesAsString());
            if (value) {
                (void)transform::pointer(path, *value);
            }
        }
    } catch (const zorva::agents::ToolError &) {
    }
    return 0;
}
