#pragma once

#include "ZorvaCore/Credentials/CredentialStore.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace zorva::core {

// The statuses of CredentialError::keychain from KeychainCredentialStore. The Secret Service
// reports failures as D-Bus errors without numbers; each maps onto the keychain status of the
// same meaning, so that a caller reads a status alike on every platform.
namespace keyringStatus {
// No session bus, no Secret Service on it, or the service did not answer.
inline constexpr std::int32_t notAvailable = -25291;
// The service has no default collection to keep a new item in.
inline constexpr std::int32_t noDefaultCollection = -25294;
// The service refused access to it.
inline constexpr std::int32_t accessDenied = -25293;
// A matching item, or the default collection, is locked. The store never asks to unlock, and
// never takes a locked collection for one without the key.
inline constexpr std::int32_t locked = -25308;
// The service or account name is not valid UTF-8 or holds a NUL byte; D-Bus cannot carry it.
inline constexpr std::int32_t invalidName = -50;
// Any other failure of the service (a damaged item, a protocol error).
inline constexpr std::int32_t failed = -2070;
} // namespace keyringStatus

// Keys kept by the desktop's Secret Service (libsecret): one generic item per account with the
// attributes `service` and `account`, new items in the default collection, stored in the clear
// nowhere and synchronised nowhere. Stateless: every operation asks the service and blocks for
// the length of that call. When no Secret Service answers, every operation fails with
// CredentialError::keychain; there is no fallback.
class KeychainCredentialStore final : public CredentialStore {
public:
    // The service under which the application keeps its keys.
    static constexpr std::string_view applicationService = "ai.haldrunek.tevk.zorva.credentials";

    explicit KeychainCredentialStore(std::string service);

    [[nodiscard]] const std::string &service() const noexcept { return m_service; }

    [[nodiscard]] std::optional<std::string> secret(std::string_view account) const override;
    void setSecret(std::string_view secret, std::string_view account) override;
    void removeSecret(std::string_view account) override;
    [[nodiscard]] std::vector<std::string> accounts() const override;

    // Removes every item of the service; none being there is no error.
    void removeAll();

private:
    std::string m_service;
};

} // namespace zorva::core
