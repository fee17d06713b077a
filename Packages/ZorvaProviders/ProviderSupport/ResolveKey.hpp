#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"

#include <functional>
#include <optional>
#include <string>

namespace zorva::providers {

// Reads the user's key for one operation; built by whoever makes the adapter, callable from any
// thread. May throw: a ZorvaError is passed on, anything else counts as a failed keychain read.
using KeyFunction = std::function<std::optional<std::string>()>;

// Calls `key` once. The key trimmed of white space and line breaks, or absent when there is none
// and `required` is false; throws missingCredential when one is required and there is none, and
// internalFailure naming the provider when the key could not be read.
[[nodiscard]] std::optional<std::string> resolveKey(const KeyFunction &key, core::ProviderKind kind,
                                                    bool required);

} // namespace zorva::providers
