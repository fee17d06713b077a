#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include "ZorvaPersistence/Support/FileDescriptor.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheckProtocol.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace zorva::ui {

namespace {

using persistence::FileDescriptor;

void zero(char *data, std::size_t size) noexcept {
    if (data != nullptr) {
        explicit_bzero(data, size);
    }
}

std::optional<std::filesystem::path> besideProgram() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || !self.is_absolute()) {
        return std::nullopt;
    }
    return self.parent_path() / logincheck::programName;
}

struct Pipe {
    std::optional<FileDescriptor> read;
    std::optional<FileDescriptor> write;

    [[nodiscard]] bool open() {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return false;
        }
        read.emplace(ends[0]);
        write.emplace(ends[1]);
        return true;
    }
};

class SpawnSettings {
public:
    SpawnSettings() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    SpawnSettings(const SpawnSettings &) = delete;
    SpawnSettings &operator=(const SpawnSettings &) = delete;
    ~SpawnSettings() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

// Starts the program with `input` as its standard input, `output` as its standard output and
// nothing else open past standard error; in a process group of its own, so that a stop can end
// it with whatever PAM started; with every signal at its default and none blocked, whatever this
// process has set. posix_spawn shares this address space until the program runs instead of
// copying it as fork does: the pages the GUI writes next are not copied again.
std::optional<pid_t> spawn(const std::filesystem::path &program, const PamService &service,
                           int input, int output) {
    SpawnSettings settings;
    if (posix_spawn_file_actions_adddup2(&settings.actions, input, STDIN_FILENO) != 0 ||
        posix_spawn_file_actions_adddup2(&settings.actions, output, STDOUT_FILENO) != 0 ||
        posix_spawn_file_actions_addclosefrom_np(&settings.actions, STDERR_FILENO + 1) != 0) {
        return std::nullopt;
    }
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    if (posix_spawnattr_setflags(&settings.attributes, POSIX_SPAWN_SETPGROUP |
                                                           POSIX_SPAWN_SETSIGMASK |
                                                           POSIX_SPAWN_SETSIGDEF) != 0 ||
        posix_spawnattr_setpgroup(&settings.attributes, 0) != 0 ||
        posix_spawnattr_setsigmask(&settings.attributes, &none) != 0 ||
        posix_spawnattr_setsigdefault(&settings.attributes, &all) != 0) {
        return std::nullopt;
    }
    std::string path = program.string();
    std::string name = service.name;
    std::string folder = service.configFolder ? service.configFolder->string() : std::string();
    std::vector<char *> arguments{path.data(), name.data()};
    if (service.configFolder) {
        arguments.push_back(folder.data());
    }
    arguments.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, path.c_str(), &settings.actions, &settings.attributes, arguments.data(),
                    environ) != 0) {
        return std::nullopt;
    }
    return pid;
}

// Writes all of `size` bytes, or stops when the program has closed its end (or is gone). SIGPIPE
// is held back on this thread meanwhile, and one it raised is taken off again.
bool writeAll(int fd, const char *data, std::size_t size) {
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    const bool wasPending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t previous;
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
    int error = 0;
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) {
                continue;
            }
            error = errno;
            break;
        }
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    if (error == EPIPE && !wasPending) {
        const timespec now{};
        while (sigtimedwait(&pipeSignal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    return error == 0;
}

// Reads to the end; absent when the output runs past the longest answer.
std::optional<std::string> readAnswer(int fd) {
    std::string answer;
    char buffer[logincheck::maxAnswerSize + 1];
    while (true) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) {
            return answer;
        }
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        answer.append(buffer, static_cast<std::size_t>(got));
        if (answer.size() > logincheck::maxAnswerSize) {
            return std::nullopt;
        }
    }
}

// Waits for the program to end without reaping it, so that its process group stays its own
// until the group has been killed.
void awaitExit(pid_t pid) {
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
}

// Reaps the program; its exit status when it exited.
std::optional<int> reap(pid_t pid) {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return WIFEXITED(status) ? std::optional(WEXITSTATUS(status)) : std::nullopt;
}

} // namespace

SecretBuffer::SecretBuffer(std::string_view text)
    : m_data(std::make_unique<char[]>(text.size() + 1))
    , m_size(text.size()) {
    std::memcpy(m_data.get(), text.data(), text.size());
    m_data[text.size()] = '\0';
}

SecretBuffer::SecretBuffer(SecretBuffer &&other) noexcept
    : m_data(std::move(other.m_data))
    , m_size(std::exchange(other.m_size, 0)) {}

SecretBuffer &SecretBuffer::operator=(SecretBuffer &&other) noexcept {
    if (this != &other) {
        clear();
        m_data = std::move(other.m_data);
        m_size = std::exchange(other.m_size, 0);
    }
    return *this;
}

SecretBuffer::~SecretBuffer() {
    clear();
}

void SecretBuffer::clear() noexcept {
    if (m_data) {
        zero(m_data.get(), m_size + 1);
        m_data.reset();
    }
    m_size = 0;
}

LoginCheckResult checkLoginPassword(const PamService &service, const SecretBuffer &password,
                                    std::stop_token stop) {
    if (stop.stop_requested()) {
        return LoginCheckResult::cancelled;
    }
    const std::optional<std::filesystem::path> program =
        service.checkProgram ? service.checkProgram : besideProgram();
    Pipe input;
    Pipe output;
    if (!program || !input.open() || !output.open()) {
        return LoginCheckResult::unavailable;
    }
    const std::optional<pid_t> pid =
        spawn(*program, service, input.read->get(), output.write->get());
    input.read.reset();
    output.write.reset();
    if (!pid) {
        return LoginCheckResult::unavailable;
    }
    std::optional<std::string> answer;
    {
        // Killing the program ends its pipes too, so every wait below returns on a stop.
        const std::stop_callback onStop(stop, [group = *pid] { ::kill(-group, SIGKILL); });
        // A program that quits before reading it all has answered or died: its output tells.
        static_cast<void>(writeAll(input.write->get(), password.data(), password.size()));
        input.write.reset();
        answer = readAnswer(output.read->get());
        output.read.reset();
        if (!answer) {
            ::kill(-*pid, SIGKILL);
        }
        awaitExit(*pid);
    }
    // Whatever PAM started and left behind goes with the program.
    ::kill(-*pid, SIGKILL);
    const std::optional<int> status = reap(*pid);
    if (stop.stop_requested()) {
        return LoginCheckResult::cancelled;
    }
    if (status != 0 || !answer) {
        return LoginCheckResult::unavailable;
    }
    return logincheck::resultOf(*answer).value_or(LoginCheckResult::unavailable);
}

} // namespace zorva::ui
