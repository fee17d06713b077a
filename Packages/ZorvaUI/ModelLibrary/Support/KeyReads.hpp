#pragma once

#include "ZorvaCore/Credentials/CredentialStore.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"

#include <exception>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::ui {

// What one read of a stored key tells the library: whether a key is there and its masked form.
// A keyring that cannot be read (locked, absent, silent) is not "no key": `error` says why.
struct KeyPresence {
    bool hasKey = false;
    std::optional<std::string> maskedKey{};
    std::optional<core::ZorvaError> error{};
};

// Reads the key of `account` (a blocking keyring call: workers only). The key itself goes no
// further than this call.
[[nodiscard]] KeyPresence readKeyPresence(const core::CredentialStore &credentials,
                                          std::string_view account, core::ProviderKind kind);

// The user's sentence for a key of `kind` that the keyring could not read.
[[nodiscard]] core::ZorvaError keyReadError(core::ProviderKind kind,
                                            const std::exception_ptr &failure);

} // namespace zorva::ui
