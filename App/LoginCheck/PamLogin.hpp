#pragma once

// The check program's PAM session for the account of getuid().

#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::app {

// `password` ends in a NUL just past its size. Success only when pam_authenticate and
// pam_acct_mgmt both return PAM_SUCCESS; the conversation answers echo-off prompts with the
// password and nothing else. Never answers `cancelled`: a stop kills the program.
[[nodiscard]] ui::LoginCheckResult
checkWithPam(const std::string &service, const std::optional<std::filesystem::path> &configFolder,
             std::string_view password);

} // namespace zorva::app
