#include "ZorvaPersistence/Records/AgentStepRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {
namespace {

std::optional<core::JSONValue> parsed(const std::optional<std::string> &text) {
    if (!text) {
        return std::nullopt;
    }
    return core::JSONValue::parse(*text);
}

} // namespace

std::optional<core::JSONValue> AgentStepRecord::input() const {
    return parsed(inputJSON);
}

std::optional<core::JSONValue> AgentStepRecord::output() const {
    return parsed(outputJSON);
}

AgentStepDraft::AgentStepDraft(AgentStepKind kind, std::optional<std::string> toolName,
                               std::string text, std::optional<core::JSONValue> input,
                               std::optional<core::JSONValue> output,
                               std::optional<ApprovalDecision> approval,
                               std::optional<core::TokenUsage> usage, std::optional<double> costUSD,
                               core::Date createdAt, std::optional<core::Date> finishedAt)
    : kind(kind)
    , toolName(std::move(toolName))
    , text(std::move(text))
    , input(std::move(input))
    , output(std::move(output))
    , approval(approval)
    , usage(std::move(usage))
    , costUSD(costUSD)
    , createdAt(createdAt)
    , finishedAt(finishedAt) {}

bool operator==(const AgentStepDraft &a, const AgentStepDraft &b) {
    using core::fieldEqual;
    return a.kind == b.kind && fieldEqual(a.toolName, b.toolName) && fieldEqual(a.text, b.text) &&
           a.input == b.input && a.output == b.output && a.approval == b.approval &&
           a.usage == b.usage && a.costUSD == b.costUSD && a.createdAt == b.createdAt &&
           a.finishedAt == b.finishedAt;
}

std::size_t AgentStepDraft::hash() const {
    std::size_t seed = 0;
    core::fieldHash(seed, kind);
    core::fieldHash(seed, toolName);
    core::fieldHash(seed, text);
    core::fieldHash(seed, input);
    core::fieldHash(seed, output);
    core::fieldHash(seed, approval);
    core::fieldHash(seed, usage);
    core::fieldHash(seed, costUSD);
    core::fieldHash(seed, createdAt);
    core::fieldHash(seed, finishedAt);
    return seed;
}

static_assert(ZorvaRecord<AgentStepRecord>);

bool operator==(const AgentStepRecord &a, const AgentStepRecord &b) {
    return core::equalFields(a, b);
}

std::size_t AgentStepRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
