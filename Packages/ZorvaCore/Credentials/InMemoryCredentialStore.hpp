#pragma once

#include "ZorvaCore/Credentials/CredentialStore.hpp"

#include <mutex>
#include <string>
#include <unordered_map>

namespace zorva::core {

// Keys held in memory only, for runs that must not touch the keyring. Shared by reference;
// every access is serialised on one lock.
class InMemoryCredentialStore final : public CredentialStore {
public:
    // The initial entries are kept as given, untrimmed.
    explicit InMemoryCredentialStore(std::unordered_map<std::string, std::string> values = {});

    InMemoryCredentialStore(const InMemoryCredentialStore &) = delete;
    InMemoryCredentialStore &operator=(const InMemoryCredentialStore &) = delete;

    [[nodiscard]] std::optional<std::string> secret(std::string_view account) const override;
    void setSecret(std::string_view secret, std::string_view account) override;
    void removeSecret(std::string_view account) override;
    [[nodiscard]] std::vector<std::string> accounts() const override;

private:
    mutable std::mutex m_lock;
    std::unordered_map<std::string, std::string> m_values;
};

} // namespace zorva::core
