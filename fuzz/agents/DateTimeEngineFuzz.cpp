// The datetime tool's arguments from a model: a zone name, two date texts and the counts of an
// offset, through every operation of the engine. Each failure is a ToolError.
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaAgents/Tools/DateTimeEngine.hpp"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace engine = zorva::agents::DateTimeEngine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    const std::string zoneName = input.ConsumeRandomLengthString(engine::maxZoneLength + 8);
    const std::string dateText = input.ConsumeRandomLengthString(engine::maxDateLength + 8);
    const std::string otherText = input.ConsumeRandomLengthString(engine::maxDateLength + 8);
    engine::Offset offset;
    for (auto *count : {&offset.years, &offset.months, &offset.weeks, &offset.days, &offset.hours,
                        &offset.minutes, &offset.seconds}) {
        // Mostly small counts, now and then any 64-bit one.
        *count = input.ConsumeBool() ? input.ConsumeIntegral<std::int64_t>()
                                     : input.ConsumeIntegralInRange<std::int64_t>(-1000, 1000);
    }
    try {
        const auto zone = engine::timeZone(zoneName);
        const auto date = engine::parse(dateText, zone);
        (void)engine::describe(date, zone);
        (void)engine::weekday(date, zone);
        (void)engine::offsetLabel(date, zone);
        const auto other = engine::parse(otherText, zone);
        (void)engine::difference(date, other, zone);
        (void)engine::iso(engine::add(offset, date, zone), zone);
    } catch (const zorva::agents::ToolError &) {
    }
    return 0;
}
