// The unit_convert tool's value and unit names from a model, converted and formatted as the
// tool answers; failures are ToolErrors.
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/UnitConverter.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

using zorva::agents::UnitConverter;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const double value = input.ConsumeFloatingPoint<double>();
    const std::string from = input.ConsumeRandomLengthString(64);
    const std::string to = input.ConsumeRemainingBytesAsString();
    (void)UnitConverter::format(value);
    try {
        const double result = UnitConverter::convert(value, from, to);
        (void)(UnitConverter::format(result) + UnitConverter::unit(from).symbol +
               UnitConverter::unit(to).symbol);
    } catch (const zorva::agents::ToolError &) {
    }
    return 0;
}
