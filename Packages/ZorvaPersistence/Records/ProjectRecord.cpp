#include "ZorvaPersistence/Records/ProjectRecord.hpp"

#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {

ProjectRecord::ProjectRecord(std::string id, std::string name, std::string instructions,
                             std::string symbol, std::optional<core::ModelRef> defaultModel,
                             std::optional<core::RoutingMode> routingMode, bool archived,
                             core::Date createdAt, std::optional<core::Date> updatedAt)
    : id(std::move(id))
    , name(std::move(name))
    , instructions(std::move(instructions))
    , symbol(std::move(symbol))
    , defaultModel(std::move(defaultModel))
    , routingMode(routingMode)
    , archived(archived)
    , createdAt(createdAt)
    , updatedAt(updatedAt.value_or(createdAt)) {}

bool operator==(const ProjectSummary &a, const ProjectSummary &b) {
    return a.project == b.project && a.conversationCount == b.conversationCount &&
           a.documentCount == b.documentCount && a.memoryCount == b.memoryCount;
}

std::size_t ProjectSummary::hash() const {
    std::size_t seed = project.hash();
    core::fieldHash(seed, conversationCount);
    core::fieldHash(seed, documentCount);
    core::fieldHash(seed, memoryCount);
    return seed;
}

static_assert(ZorvaRecord<ProjectRecord>);

bool operator==(const ProjectRecord &a, const ProjectRecord &b) {
    return core::equalFields(a, b);
}

std::size_t ProjectRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
