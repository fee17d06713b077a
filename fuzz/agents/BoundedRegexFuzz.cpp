// The regex_extract tool's pattern and text from a model. A search ends within its time limit
// (the match callback's deadline) plus the margin below, whatever the pattern; failures are
// ToolErrors.
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/BoundedRegex.hpp"
#include "agents/TimeBound.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace regex = zorva::agents::BoundedRegex;

namespace {

// Counting characters, compiling and copying the groups out happen outside the deadline.
constexpr double margin = 0.5;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const bool caseInsensitive = input.ConsumeBool();
    // The tool always refuses risky patterns; without the check the deadline alone holds.
    const bool refuseRisky = input.ConsumeBool();
    const auto maxMatches = input.ConsumeIntegralInRange<std::int64_t>(1, 1000);
    const std::string pattern = input.ConsumeRandomLengthString(regex::maxPatternLength + 16);
    // Now and then the text grown to the longest the tool takes.
    const bool grow = input.ConsumeIntegralInRange(0, 7) == 0;
    const std::string rest = input.ConsumeRemainingBytesAsString();
    const std::string text = grow ? zorva::fuzz::repeatedTo(rest, regex::maxInputCharacters) : rest;
    zorva::fuzz::withinSeconds(regex::defaultTimeLimit + margin, [&] {
        try {
            (void)regex::matches(pattern, text, caseInsensitive, maxMatches,
                                 regex::defaultTimeLimit, refuseRisky);
        } catch (const zorva::agents::ToolError &) {
        }
    });
    return 0;
}
