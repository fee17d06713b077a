// Starts a session bus of its own, lets the store connect to it, and ends it. GLib's shared bus
// connection raises SIGTERM in its own process when the bus goes away; the store must keep the
// application alive and go on failing cleanly.
#include "KeyringTestSupport.hpp"
#include "ZorvaCore/Credentials/CredentialError.hpp"
#include "ZorvaCore/Credentials/KeychainCredentialStore.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

extern char **environ;

namespace zorva::core {
namespace {
namespace keychainBusLossTests {

struct Descriptor {
    explicit Descriptor(int value)
        : fd(value) {}
    ~Descriptor() { ::close(fd); }
    Descriptor(const Descriptor &) = delete;
    Descriptor &operator=(const Descriptor &) = delete;
    int fd;
};

// A dbus-daemon that serves no service, ended by the test or, at the latest, by its owner.
class PrivateBus {
public:
    PrivateBus() {
        std::string dir = (std::filesystem::temp_directory_path() / "zorva-bus.XXXXXX").string();
        if (::mkdtemp(dir.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        m_folder = dir;
        const std::filesystem::path config = m_folder / "session.conf";
        std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus "
                                 "Configuration 1.0//EN\" "
                                 "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                                 "<busconfig><type>session</type><listen>unix:dir="
                              << m_folder.string()
                              << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
                                 "<allow send_destination=\"*\" eavesdrop=\"true\"/>"
                                 "<allow eavesdrop=\"true\"/><allow own=\"*\"/>"
                                 "</policy></busconfig>";

        // Close-on-exec ends: the daemon gets only the copy on descriptor 3.
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe2 failed");
        }
        const Descriptor readEnd(ends[0]);
        std::optional<Descriptor> writeEnd(std::in_place, ends[1]);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, writeEnd->fd, 3);
        std::string program = "dbus-daemon";
        std::string configArgument = "--config-file=" + config.string();
        std::string noFork = "--nofork";
        std::string printAddress = "--print-address=3";
        char *arguments[] = {program.data(), configArgument.data(), noFork.data(),
                             printAddress.data(), nullptr};
        const int spawned =
            ::posix_spawnp(&m_pid, "dbus-daemon", &actions, nullptr, arguments, environ);
        posix_spawn_file_actions_destroy(&actions);
        writeEnd.reset();
        if (spawned != 0) {
            m_pid = -1;
            throw std::runtime_error("dbus-daemon could not be started");
        }
        char c = 0;
        while (::read(readEnd.fd, &c, 1) == 1 && c != '\n') {
            m_address += c;
        }
        if (m_address.empty()) {
            throw std::runtime_error("dbus-daemon gave no address");
        }
    }

    ~PrivateBus() {
        stop();
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
    }

    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    [[nodiscard]] const std::string &address() const { return m_address; }

    void stop() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

private:
    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    std::string m_address;
};

TEST(KeychainBusLoss, TheProcessOutlivesItsSessionBus) {
    PrivateBus bus;
    ASSERT_EQ(::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1), 0);
    KeychainCredentialStore store{std::string(KeychainCredentialStore::applicationService)};
    const auto expectNotAvailable = [&store] {
        try {
            (void)store.secret("provider.openAI");
            ADD_FAILURE() << "no CredentialError was thrown";
        } catch (const CredentialError &error) {
            EXPECT_EQ(error, CredentialError::keychain(keyringStatus::notAvailable));
        }
    };

    // The shared connection stays open while anyone holds it, as libsecret does once its
    // service has answered; here the test holds it.
    GError *error = nullptr;
    const tests::keyring::ObjectPtr<GDBusConnection> connection(
        g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error));
    tests::keyring::check(error, "g_bus_get_sync");
    expectNotAvailable();
    ASSERT_FALSE(g_dbus_connection_is_closed(connection.get()));

    bus.stop();
    // GLib reports the closed connection through the default main context, which a Qt
    // application iterates on its main thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!g_dbus_connection_is_closed(connection.get()) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(g_dbus_connection_is_closed(connection.get()));
    for (int i = 0; i < 100; ++i) {
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }

    expectNotAvailable();
}

} // namespace keychainBusLossTests
} // namespace
} // namespace zorva::core
