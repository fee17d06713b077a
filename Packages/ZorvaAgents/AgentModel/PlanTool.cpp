/*
 * Describes the planning tool to the model and turns the arguments of one call into a plan. Both
 * halves rest on the same schema: arguments are validated against the very definition that is
 * offered. Nothing is kept between calls, so each one yields a complete new plan that owes nothing
 * to the previous list.
 */
#include "ZorvaAgents/AgentModel/PlanTool.hpp"

#include "ZorvaAgents/SchemaValidator/SchemaValidator.hpp"

namespace zorva::agents::PlanTool {
namespace {

core::ToolDefinition makeDefinition() {
    auto parameters = core::JSONValue::parse(R"({
        "type": "object",
        "properties": {
            "steps": {
                "type": "array", "minItems": 1, "maxItems": 30,
                "items": {
                    "type": "object",
                    "properties": {
                        "title": {"type": "string", "minLength": 1, "maxLength": 200},
                        "status": {"type": "string",
                                   "enum": ["pending", "in_progress", "done", "skipped", "failed"]}
                    },
                    "required": ["title", "status"],
                    "additionalProperties": false
                }
            }
        },
        "required": ["steps"],
        "additionalProperties": false
    })");
    return core::ToolDefinition{
        std::string(name),
        "Records or updates your plan for this task as an explicit list of steps with statuses. "
        "Send the whole list each time: that is how you add, remove, reorder or reword steps as "
        "you learn more. Mark a step failed when it cannot be done, then change the plan. Use it "
        "for tasks with several steps; keep exactly one step in_progress.",
        parameters ? *parameters : core::JSONValue()};
}

} // namespace

const core::ToolDefinition &definition() {
    // Initialization of a local static is thread-safe, so runs starting at the same time share one
    // definition, and the returned reference stays valid until the program exits.
    static const core::ToolDefinition value = makeDefinition();
    return value;
}

AgentPlan plan(const core::JSONValue &arguments) {
    // Comes first so that arguments of the wrong shape end in an exception before any step is
    // built; the null checks below merely guard the dereferences.
    SchemaValidator::validate(arguments, definition());
    AgentPlan out;
    const auto *steps = arguments["steps"];
    if (!steps || !steps->arrayValue()) {
        return out;
    }
    std::int64_t id = 0;
    for (const auto &element : *steps->arrayValue()) {
        AgentPlan::Step step;
        // Ids follow the position in the list: a step put in front of step 1 takes id 1 and moves
        // the old one to 2, so an id does not identify a step across calls.
        step.id = ++id;
        if (const auto *title = element["title"]; title && title->stringValue()) {
            step.title = *title->stringValue();
        }
        if (const auto *status = element["status"]; status && status->stringValue()) {
            // A string that matches no status leaves the step pending instead of dropping it.
            step.status = core::fromRawValue<AgentPlan::Status>(*status->stringValue())
                              .value_or(AgentPlan::Status::pending);
        }
        out.steps.push_back(std::move(step));
    }
    return out;
}

} // namespace zorva::agents::PlanTool
