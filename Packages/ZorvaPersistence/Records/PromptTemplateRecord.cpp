#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"
#include "ZorvaPersistence/Records/RecordEquality.hpp"

namespace zorva::persistence {

std::vector<std::string> PromptTemplateRecord::variables() const {
    return PromptRenderer::variables(system + "\n" + userTemplate);
}

static_assert(ZorvaRecord<PromptTemplateRecord>);

bool operator==(const PromptTemplateRecord &a, const PromptTemplateRecord &b) {
    return records::equalFields(a, b);
}

std::size_t PromptTemplateRecord::hash() const {
    return records::hashFields(*this);
}

static_assert(ZorvaRecord<PromptTemplateVersionRecord>);

bool operator==(const PromptTemplateVersionRecord &a, const PromptTemplateVersionRecord &b) {
    return records::equalFields(a, b);
}

std::size_t PromptTemplateVersionRecord::hash() const {
    return records::hashFields(*this);
}

} // namespace zorva::persistence
