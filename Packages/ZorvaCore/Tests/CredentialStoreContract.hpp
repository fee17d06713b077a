#pragma once

#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Credentials/CredentialStore.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace zorva::core {

inline void PrintTo(const CredentialError &error, std::ostream *out) {
    *out << error.what();
}

} // namespace zorva::core

// What every credential store does, run against each store by its own test program. Secrets
// are compared, never printed: a failure shows the account, not the key.
namespace zorva::core::tests {

struct StoreMaker {
    std::string name;
    // A store that holds nothing yet and shares nothing with the stores of other tests.
    std::function<std::unique_ptr<CredentialStore>()> make;
    // Rounds of the concurrency case; the keyring answers slower than memory.
    int rounds;
};

inline void PrintTo(const StoreMaker &maker, std::ostream *out) {
    *out << maker.name;
}

[[nodiscard]] inline std::string storeName(const ::testing::TestParamInfo<StoreMaker> &store) {
    return store.param.name;
}

class CredentialStoreContract : public ::testing::TestWithParam<StoreMaker> {
protected:
    void SetUp() override { store = GetParam().make(); }
    void TearDown() override;

    std::unique_ptr<CredentialStore> store;
};

[[nodiscard]] inline bool holds(const CredentialStore &store, std::string_view account,
                                std::string_view expected) {
    const std::optional<std::string> secret = store.secret(account);
    return secret.has_value() && *secret == expected;
}

// The CredentialError that `operation` throws; a failed expectation when it throws none.
template <class Operation>
[[nodiscard]] std::optional<CredentialError> credentialErrorOf(Operation &&operation) {
    try {
        std::forward<Operation>(operation)();
    } catch (const CredentialError &error) {
        return error;
    }
    ADD_FAILURE() << "no CredentialError was thrown";
    return std::nullopt;
}

} // namespace zorva::core::tests
