// The lock screen's login password check in a process of its own, so that the child processes
// PAM starts (its password helper, pam_exec) fork this small program instead of the application:
//   zorva-login-check <service> [<rules folder>]
// reads the password from standard input to its end and writes one answer line to standard
// output.
#include "LoginCheck/PamLogin.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheckProtocol.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using zorva::ui::LoginCheckResult;
namespace logincheck = zorva::ui::logincheck;

// The password as read, in one buffer zeroed before it is freed.
class Password {
public:
    Password()
        : m_data(std::make_unique<char[]>(capacity)) {}
    Password(const Password &) = delete;
    Password &operator=(const Password &) = delete;
    ~Password() { explicit_bzero(m_data.get(), capacity); }

    // Reads `fd` to its end, or stops past the longest password.
    [[nodiscard]] bool read(int fd) {
        while (m_size < capacity - 1) {
            const ssize_t got = ::read(fd, m_data.get() + m_size, capacity - 1 - m_size);
            if (got == 0) {
                return true;
            }
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return false;
            }
            m_size += static_cast<std::size_t>(got);
        }
        return true;
    }

    [[nodiscard]] bool tooLong() const { return m_size > logincheck::maxPasswordSize; }
    // NUL-terminated: the buffer is zeroed past the size.
    [[nodiscard]] std::string_view text() const { return {m_data.get(), m_size}; }

private:
    // One byte tells a password that is too long, one more ends the longest in a NUL.
    static constexpr std::size_t capacity = logincheck::maxPasswordSize + 2;
    std::unique_ptr<char[]> m_data;
    std::size_t m_size = 0;
};

// Points `fd` at /dev/null.
bool silence(int fd) {
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) {
        return false;
    }
    const bool done = ::dup2(null, fd) == fd;
    ::close(null);
    return done;
}

bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t put = ::write(fd, text.data(), text.size());
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(put));
    }
    return true;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: zorva-login-check <service> [<rules folder>]\n", stderr);
        return 2;
    }
    // Modules may write to standard output (pam_exec's stdout option) or read standard input:
    // the answer leaves on a descriptor of its own, and both become /dev/null once the password
    // is in.
    const int answer = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (answer < 0) {
        return 1;
    }
    LoginCheckResult result = LoginCheckResult::unavailable;
    {
        Password password;
        const bool read = password.read(STDIN_FILENO);
        if (silence(STDIN_FILENO) && silence(STDOUT_FILENO) && read) {
            if (password.tooLong()) {
                result = LoginCheckResult::refused;
            } else {
                std::optional<std::filesystem::path> folder;
                if (argc == 3) {
                    folder = argv[2];
                }
                result = zorva::app::checkWithPam(argv[1], folder, password.text());
            }
        }
    }
    return writeAll(answer, logincheck::answerLine(result)) ? 0 : 1;
}
