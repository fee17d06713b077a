// The plan tool's arguments as a model sends them: refused with the validator's ToolError, or a
// plan of 1 to 30 steps numbered from 1, each with the title and status it was sent.
#include "ZorvaAgents/AgentModel/PlanTool.hpp"
#include "ZorvaAgents/ToolRuntime/ToolError.hpp"
#include "ZorvaCore/Domain/JSONValue.hpp"
#include "ZorvaCore/Support/Text.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

using zorva::core::JSONValue;
namespace PlanTool = zorva::agents::PlanTool;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    const auto arguments =
        JSONValue::parse(std::string_view(reinterpret_cast<const char *>(data), size));
    if (!arguments) {
        return 0;
    }
    zorva::agents::AgentPlan plan;
    try {
        plan = PlanTool::plan(*arguments);
    } catch (const zorva::agents::ToolError &) {
        return 0;
    }
    const auto *sent = (*arguments)["steps"]->arrayValue();
    if (plan.steps.empty() || plan.steps.size() > 30 || plan.steps.size() != sent->size()) {
        __builtin_trap();
    }
    for (std::size_t i = 0; i < plan.steps.size(); ++i) {
        const auto &step = plan.steps[i];
        const auto &element = (*sent)[i];
        const auto count = zorva::core::text::characterCount(step.title);
        if (step.id != static_cast<std::int64_t>(i + 1) || count < 1 || count > 200 ||
            step.title != *element["title"]->stringValue() ||
            zorva::core::rawValue(step.status) != *element["status"]->stringValue()) {
            __builtin_trap();
        }
    }
    return 0;
}
