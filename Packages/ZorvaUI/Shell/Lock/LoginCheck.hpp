#pragma once

// The lock screen's check of the logged-in user's login password through PAM, run by a small
// program of ours beside the running one, so that PAM's own child processes never fork this one.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace zorva::ui {

// A password in one buffer of its own, overwritten with zeros before it is freed. Move-only.
class SecretBuffer {
public:
    SecretBuffer() = default;
    explicit SecretBuffer(std::string_view text);
    SecretBuffer(SecretBuffer &&other) noexcept;
    SecretBuffer &operator=(SecretBuffer &&other) noexcept;
    SecretBuffer(const SecretBuffer &) = delete;
    SecretBuffer &operator=(const SecretBuffer &) = delete;
    ~SecretBuffer();

    // NUL-terminated.
    [[nodiscard]] const char *data() const noexcept { return m_data ? m_data.get() : ""; }
    [[nodiscard]] std::size_t size() const noexcept { return m_size; }
    void clear() noexcept;

private:
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

// Where PAM reads its rules: the installed service, or (for tests) a service in a folder of
// its own; and the check program, beside the running program unless a test names its own.
struct PamService {
    std::string name = "zorva";
    std::optional<std::filesystem::path> configFolder;
    std::optional<std::filesystem::path> checkProgram;
};

enum class LoginCheckResult {
    // Both the authentication and the account check passed after asking for the password.
    authenticated,
    // PAM let the account in without asking for any password: it has none to check.
    noPassword,
    // The password or the account was refused.
    refused,
    // PAM could not run the check (start failure, service or system error, missing module,
    // a prompt the lock screen cannot answer), or the check program is missing, died or gave
    // no answer it knows.
    unavailable,
    // Stopped before PAM answered.
    cancelled,
};

// Checks `password` for the account of getuid() in the check program, which gets it on its
// standard input: success only when pam_authenticate and pam_acct_mgmt both return PAM_SUCCESS.
// The conversation answers echo-off prompts with the password and nothing else. A stop kills the
// program and what it started. Blocks: run it on a worker.
[[nodiscard]] LoginCheckResult
checkLoginPassword(const PamService &service, const SecretBuffer &password, std::stop_token stop);

} // namespace zorva::ui
