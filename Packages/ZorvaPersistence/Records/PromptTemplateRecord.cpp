#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"
#include "ZorvaCore/Support/FieldList.hpp"

namespace zorva::persistence {

std::vector<std::string> PromptTemplateRecord::variables() const {
    return PromptRenderer::variables(system + "\n" + userTemplate);
}

static_assert(ZorvaRecord<PromptTemplateRecord>);

bool operator==(const PromptTemplateRecord &a, const PromptTemplateRecord &b) {
    return core::equalFields(a, b);
}

std::size_t PromptTemplateRecord::hash() const {
    return core::hashFields(*this);
}

static_assert(ZorvaRecord<PromptTemplateVersionRecord>);

bool operator==(const PromptTemplateVersionRecord &a, const PromptTemplateVersionRecord &b) {
    return core::equalFields(a, b);
}

std::size_t PromptTemplateVersionRecord::hash() const {
    return core::hashFields(*this);
}

} // namespace zorva::persistence
