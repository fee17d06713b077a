/*
 * Describes the delegate tool to the model as a JSON schema and turns the arguments of a call into
 * typed assignments. One cached definition serves both sides, since incoming arguments are
 * validated against the very schema that is offered. Parsing follows validation and still checks
 * each field before using it, so an element it cannot read is skipped and never dereferenced.
 */
#include "ZorvaAgents/Delegation/DelegateTool.hpp"

#include "ZorvaAgents/SchemaValidator/SchemaValidator.hpp"
#include "ZorvaCore/Support/Numbers.hpp"
#include "ZorvaCore/Support/RawValue.hpp"

namespace zorva::agents::DelegateTool {
namespace {

core::ToolDefinition makeDefinition() {
    using core::JSONValue;
    JSONValue::Array roles;
    // The allowed names come from the role's raw-value list instead of being typed again, so a
    // role added there also appears in the schema.
    for (const auto &[role, raw] : core::EnumTraits<DelegateRole>::cases) {
        roles.emplace_back(raw);
    }
    const auto task = JSONValue::object({
        {"type", "object"},
        {"properties",
         JSONValue::object({
             {"role", JSONValue::object({{"type", "string"}, {"enum", JSONValue(roles)}})},
             {"task", JSONValue::object(
                          {{"type", "string"},
                           {"minLength", 1},
                           {"maxLength", 4000},
                           {"description", "Everything the sub-agent needs: the question, the "
                                           "material, the expected form of the report."}})},
             {"tools",
              JSONValue::object(
                  {{"type", "array"},
                   {"maxItems", 16},
                   {"items",
                    JSONValue::object({{"type", "string"}, {"minLength", 1}, {"maxLength", 64}})},
                   {"description",
                    "Optional subset of your tools for this sub-agent. Default: all of yours."}})},
         })},
        {"required", JSONValue::array({"role", "task"})},
        {"additionalProperties", false},
    });
    // The task schema is nested as the item type, which gives a call one to four tasks. Both
    // levels refuse unknown keys, so a new argument has to be declared here before a call may
    // carry it.
    const auto parameters = JSONValue::object({
        {"type", "object"},
        {"properties", JSONValue::object({{"tasks", JSONValue::object({{"type", "array"},
                                                                       {"minItems", 1},
                                                                       {"maxItems", maxTasks},
                                                                       {"items", task}})}})},
        {"required", JSONValue::array({"tasks"})},
        {"additionalProperties", false},
    });
    return core::ToolDefinition{
        std::string(name),
        "Hands one or more self-contained subtasks to specialised sub-agents and returns their "
        "reports. Sub-agents of one call run at the same time, share your tools (never more) and "
        "your remaining budget, and see only the task text you write, so make each task "
        "complete. Use it for independent pieces of work; do the work yourself when it is small.",
        parameters};
}

} // namespace

const core::ToolDefinition &definition() {
    // A function-local static is initialised once even when several threads arrive together, and
    // the returned reference stays good afterwards.
    static const core::ToolDefinition value = makeDefinition();
    return value;
}

std::vector<Assignment> assignments(const core::JSONValue &arguments, std::string_view callID) {
    SchemaValidator::validate(arguments, definition());
    std::vector<Assignment> out;
    const auto *tasks = arguments["tasks"];
    if (!tasks || !tasks->arrayValue()) {
        return out;
    }
    std::int64_t position = 0;
    for (const auto &element : *tasks->arrayValue()) {
        // Counted before anything can skip the element, so an id names the task's place in the
        // call and not in the result: for call id "c1", skipping the second of three tasks would
        // leave c1#1 and c1#3.
        ++position;
        const auto *role = element["role"];
        const auto *task = element["task"];
        if (!role || !role->stringValue() || !task || !task->stringValue()) {
            continue;
        }
        const auto parsed = core::fromRawValue<DelegateRole>(*role->stringValue());
        if (!parsed) {
            continue;
        }
        Assignment assignment{std::string(callID) + "#" + core::numbers::decimal(position), *parsed,
                              *task->stringValue(), std::nullopt};
        // A missing key leaves the optional empty, which stands for all of the parent's tools,
        // while an empty array gives a list that is present but holds nothing. Callers can tell
        // the two apart.
        if (const auto *tools = element["tools"]; tools && tools->arrayValue()) {
            std::vector<std::string> names;
            for (const auto &tool : *tools->arrayValue()) {
                if (const auto *text = tool.stringValue()) {
                    names.push_back(*text);
                }
            }
            assignment.tools = std::move(names);
        }
        out.push_back(std::move(assignment));
    }
    return out;
}

} // namespace zorva::agents::DelegateTool
