/*
 * Builds the store's errors and their user sentences. A factory fills the payload fields its case
 * uses and then calls finish(), which formats the sentence once into m_what, so what() can hand
 * out a pointer into the object without allocating. Equality and hashing go through the payload
 * alone, since the sentence follows from it.
 */
#include "ZorvaPersistence/Support/ZorvaStoreError.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

namespace zorva::persistence {

ZorvaStoreError ZorvaStoreError::notFound(std::string what) {
    ZorvaStoreError error(Case::notFound);
    error.m_payload.text = std::move(what);
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::attachmentTooLarge(std::int64_t limit, std::int64_t actual) {
    ZorvaStoreError error(Case::attachmentTooLarge);
    error.m_payload.limit = limit;
    error.m_payload.actual = actual;
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::invalidAttachmentReference() {
    // The temporary lives until the end of the return expression, so the returned error is copied
    // from it in time.
    return ZorvaStoreError(Case::invalidAttachmentReference).finish();
}

ZorvaStoreError ZorvaStoreError::missingAttachmentData(std::string what) {
    ZorvaStoreError error(Case::missingAttachmentData);
    error.m_payload.text = std::move(what);
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::invalidOperation(std::string sentence) {
    ZorvaStoreError error(Case::invalidOperation);
    error.m_payload.text = std::move(sentence);
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::newerDatabase(std::vector<std::string> identifiers) {
    ZorvaStoreError error(Case::newerDatabase);
    error.m_payload.identifiers = std::move(identifiers);
    return error.finish();
}

ZorvaStoreError ZorvaStoreError::damagedDatabase(std::string message) {
    ZorvaStoreError error(Case::damagedDatabase);
    error.m_payload.text = std::move(message);
    return error.finish();
}

// Must come after the last payload assignment, because m_what is a snapshot that later changes
// would not reach. It returns an lvalue, so `return error.finish()` copies the error.
ZorvaStoreError &ZorvaStoreError::finish() {
    m_what = errorDescription();
    return *this;
}

// notFound("This message") reads "This message no longer exists."
std::string ZorvaStoreError::errorDescription() const {
    switch (m_payload.errorCase) {
    case Case::notFound:
        return m_payload.text + " no longer exists.";
    case Case::attachmentTooLarge:
        return "This file is too large (" + core::numbers::byteCount(m_payload.actual) +
               "; the limit is " + core::numbers::byteCount(m_payload.limit) + ").";
    case Case::invalidAttachmentReference:
        return "The attachment reference is not valid.";
    case Case::missingAttachmentData:
        return "The file for \u201c" + m_payload.text + "\u201d is missing from this device.";
    case Case::invalidOperation:
        return m_payload.text;
    case Case::newerDatabase:
        return "This data was saved by a newer version of TEVK Zorva. Update the app to open it. "
               "Your data was left as it is.";
    // The engine's message is left out of this sentence; callers get it from text().
    case Case::damagedDatabase:
        return "The database file is damaged and cannot be opened. Your attachments and "
               "downloaded models are untouched.";
    }
    // Reached only by a value outside the enumerators.
    return {};
}

bool operator==(const ZorvaStoreError &a, const ZorvaStoreError &b) {
    return a.m_payload == b.m_payload;
}

std::size_t ZorvaStoreError::hash() const {
    return core::hashFields(m_payload);
}

} // namespace zorva::persistence
