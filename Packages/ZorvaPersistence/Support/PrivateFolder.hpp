#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace zorva::persistence {

// Creates `folder` with mode 0700, and its missing parents as the umask makes them; succeeds
// when it exists as a folder, leaving it as it is. Failures are filesystem_error.
void createPrivateFolder(const std::filesystem::path &folder);

// Takes group and other access away from an existing folder or file of this user; a symbolic
// link, an entry of another user or a missing one is left as it is. Never fails.
void restrictToOwner(const std::filesystem::path &entry) noexcept;

// A new folder only the user can enter (mode 0700), made by mkdtemp as `prefix` and six random
// characters in the user's runtime folder ($XDG_RUNTIME_DIR) when it takes one, else in the
// cache folder ($XDG_CACHE_HOME, else ~/.cache, made 0700 when missing); a variable that is
// empty or not an absolute path counts as unset. Never in the shared temporary folder. The
// caller removes it.
[[nodiscard]] std::filesystem::path makePrivateFolder(std::string_view prefix);

// The private temporary root, where temporary items with fixed-form names go (exports, an
// in-memory store's attachments) so that a later run finds them: the runtime folder when
// $XDG_RUNTIME_DIR names an existing folder, else the cache folder as makePrivateFolder takes
// it. Makes nothing; absent when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> privateTemporaryRoot();

} // namespace zorva::persistence
