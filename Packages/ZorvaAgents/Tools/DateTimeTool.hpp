#pragma once

#include "ZorvaAgents/Tools/ComputationTool.hpp"
#include "ZorvaCore/Support/Dates.hpp"
#include "ZorvaCore/Support/TimeZone.hpp"

#include <functional>

namespace zorva::agents {

// "datetime": the current time, calendar arithmetic, the distance between two instants, the
// weekday and a description of a date, and the same instant in another zone.
class DateTimeTool final : public ComputationTool {
public:
    // `now` is called from any thread, once per call.
    DateTimeTool(std::function<core::Date()> now, core::TimeZone defaultTimeZone);

    [[nodiscard]] ToolOutput run(const core::JSONValue &arguments, const ToolContext &context,
                                 std::stop_token stop) const override;

private:
    std::function<core::Date()> m_now;
    core::TimeZone m_defaultTimeZone;
};

} // namespace zorva::agents
