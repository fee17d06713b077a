/*
 * Builds the error through two factories over one private constructor, which composes the
 * description up front so that what() can return a pointer into the object.
 */
#include "ZorvaCore/Credentials/CredentialError.hpp"

#include "ZorvaCore/Support/Numbers.hpp"

namespace zorva::core {

CredentialError::CredentialError(Case errorCase, std::int32_t status)
    : m_case(errorCase)
    , m_status(status) {
    switch (m_case) {
    case Case::keychain:
        m_description =
            "The keyring refused the operation (status " + numbers::decimal(m_status) + ").";
        break;
    case Case::empty:
        m_description = "The key is empty.";
        break;
    }
}

CredentialError CredentialError::keychain(std::int32_t status) {
    return CredentialError(Case::keychain, status);
}

CredentialError CredentialError::empty() {
    // The fixed 0 makes all errors of this case compare equal.
    return CredentialError(Case::empty, 0);
}

} // namespace zorva::core
