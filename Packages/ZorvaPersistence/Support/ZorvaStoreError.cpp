#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include "ZorvaCore/Support/Hashing.hpp"
#include "ZorvaPersistence/Support/ByteCountFormat.hpp"

namespace zorva::persistence {

ZorvaStoreError ZorvaStoreError::notFound(std::string what) {
    ZorvaStoreError error(Case::notFound);
    error.m_text = std::move(what);
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::attachmentTooLarge(std::int64_t limit, std::int64_t actual) {
    ZorvaStoreError error(Case::attachmentTooLarge);
    error.m_limit = limit;
    error.m_actual = actual;
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::invalidAttachmentReference() {
    return ZorvaStoreError(Case::invalidAttachmentReference).finish();
}

ZorvaStoreError ZorvaStoreError::missingAttachmentData(std::string what) {
    ZorvaStoreError error(Case::missingAttachmentData);
    error.m_text = std::move(what);
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::invalidOperation(std::string sentence) {
    ZorvaStoreError error(Case::invalidOperation);
    error.m_text = std::move(sentence);
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::newerDatabase(std::vector<std::string> identifiers) {
    ZorvaStoreError error(Case::newerDatabase);
    error.m_identifiers = std::move(identifiers);
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::damagedDatabase(std::string message) {
    ZorvaStoreError error(Case::damagedDatabase);
    error.m_text = std::move(message);
    return error.finish();
}

ZorvaStoreError &ZorvaStoreError::finish() {
    m_what = errorDescription();
    return *this;
}

std::string ZorvaStoreError::errorDescription() const {
    switch (m_case) {
    case Case::notFound:
        return m_text + " no longer exists.";
    case Case::attachmentTooLarge:
        return "This file is too large (" + formatFileByteCount(m_actual) + "; the limit is " +
               formatFileByteCount(m_limit) + ").";
    case Case::invalidAttachmentReference:
        return "The attachment reference is not valid.";
    case Case::missingAttachmentData:
        return "The file for \u201c" + m_text + "\u201d is missing from this device.";
    case Case::invalidOperation:
        return m_text;
    case Case::newerDatabase:
        return "This data was saved by a newer version of TEVK Zorva. Update the app to open it. "
               "Your data was left as it is.";
    case Case::damagedDatabase:
        return "The database file is damaged and cannot be opened. Your attachments and "
               "downloaded models are untouched.";
    }
    return {};
}

std::size_t ZorvaStoreError::hash() const noexcept {
    std::size_t seed = std::hash<int>{}(static_cast<int>(m_case));
    core::hashField(seed, m_text);
    core::hashField(seed, m_limit);
    core::hashField(seed, m_actual);
    for (const auto &identifier : m_identifiers) {
        core::hashField(seed, identifier);
    }
    return seed;
}

} // namespace zorva::persistence
