/*
 * Finds placeholder names by scanning both texts as one; the line feed stops a trailing "{" and a
 * leading "{name}}" from forming a placeholder.
 */
#include "ZorvaPersistence/Records/PromptTemplateRecord.hpp"

#include "ZorvaPersistence/PromptStudio/PromptRenderer.hpp"
namespace zorva::persistence {

std::vector<std::string> PromptTemplateRecord::variables() const {
    return PromptRenderer::variables(system + "\n" + userTemplate);
}

} // namespace zorva::persistence
