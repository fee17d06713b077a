/*
 * Writes export JSON with the same check and UTF-8 repair as stored JSON, but reports a refused
 * number as the export's own error.
 */
#include "ZorvaPersistence/Support/ExportCoding.hpp"

#include "ZorvaPersistence/Support/DBJSON.hpp"

namespace zorva::persistence {

// The message is built from the member, since the parameter has been moved from; m_codingPath must
// therefore stay declared before m_what.
ExportEncodingError::ExportEncodingError(std::string codingPath)
    : m_codingPath(std::move(codingPath))
    , m_what("Unable to encode a non-finite number in JSON" +
             (m_codingPath.empty() ? std::string() : " at " + m_codingPath) + ".") {}

std::string ExportEncoder::write(const core::JSONValue &document) const {
    try {
        return detail::needsTextRepair(document) ? detail::repairedText(document).serialized(true)
                                                 : document.serialized(true);
    } catch (const JSONEncodingError &error) {
        throw ExportEncodingError(error.codingPath());
    }
}

} // namespace zorva::persistence
