/*
 * Builds the catalogue errors together with the sentence shown to the user. Each factory fills
 * only the values its case needs and passes empty text or 0 for the rest; the private constructor
 * then composes the description from them.
 */
#include "ZorvaLocal/ModelCatalog/CatalogError.hpp"

#include <fmt/format.h>

namespace zorva::local {

CatalogError::CatalogError(Case kind, std::string text, std::string reason, std::int64_t schema)
    : m_case(kind)
    , m_text(std::move(text))
    , m_reason(std::move(reason))
    , m_schema(schema) {
    // The sentence is composed once and stored, so what() can return a pointer into it without
    // allocating. A new case needs its own branch here, or its description stays empty.
    switch (m_case) {
    case Case::unreadable:
        m_description = "The model catalog could not be read: " + m_text;
        break;
    case Case::unsupportedSchema:
        m_description = fmt::format(
            "The model catalog uses schema {}, which this version does not understand.", m_schema);
        break;
    case Case::invalidCard:
        m_description = "The catalog entry \u201C" + m_text + "\u201D is invalid: " + m_reason;
        break;
    case Case::duplicateID:
        m_description = "The catalog lists \u201C" + m_text + "\u201D twice.";
        break;
    }
}

CatalogError CatalogError::unreadable(std::string message) {
    return CatalogError(Case::unreadable, std::move(message), {}, 0);
}

CatalogError CatalogError::unsupportedSchema(std::int64_t schema) {
    return CatalogError(Case::unsupportedSchema, {}, {}, schema);
}

CatalogError CatalogError::invalidCard(std::string id, std::string reason) {
    return CatalogError(Case::invalidCard, std::move(id), std::move(reason), 0);
}

CatalogError CatalogError::duplicateID(std::string id) {
    return CatalogError(Case::duplicateID, std::move(id), {}, 0);
}

} // namespace zorva::local
