#pragma once

// This test program started again as a child that runs only the tests a filter names, for the
// cases where a process is killed and the next one carries on. Started with posix_spawn, not
// QProcess: ThreadSanitizer's clone wrapper runs its child-side bookkeeping inside QProcess's
// vfork-style start, in this process's memory, and then takes this process for a forked child:
// it stops checking this thread and dies at the next thread start.

#include <QCoreApplication>
#include <QTest>

#include <poll.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace zorva::ui::testing {

// The child's id, or -1. It runs the tests `filter` names, disabled ones included, with this
// process's environment and the `extra` "NAME=value" variables.
inline pid_t spawnThisProgram(const std::string &filter, const std::vector<std::string> &extra,
                              const posix_spawn_file_actions_t *actions = nullptr) {
    std::vector<std::string> environment;
    for (char **variable = environ; *variable != nullptr; ++variable) {
        environment.emplace_back(*variable);
    }
    environment.insert(environment.end(), extra.begin(), extra.end());
    std::string program = QCoreApplication::applicationFilePath().toStdString();
    std::string alsoDisabled = "--gtest_also_run_disabled_tests";
    std::string onlyThese = "--gtest_filter=" + filter;
    std::vector<char *> arguments{program.data(), alsoDisabled.data(), onlyThese.data(), nullptr};
    std::vector<char *> variables;
    for (std::string &variable : environment) {
        variables.push_back(variable.data());
    }
    variables.push_back(nullptr);
    pid_t child = -1;
    if (::posix_spawn(&child, program.c_str(), actions, nullptr, arguments.data(),
                      variables.data()) != 0) {
        return -1;
    }
    return child;
}

// The descriptor a reporting child writes its one report line to.
inline constexpr int childReportDescriptor = 3;

// This program again as a child running the tests `filter` names, with its report line on a
// pipe; killed with SIGKILL when it goes, if it still runs.
class ReportingChild {
public:
    ReportingChild(const std::string &filter, const std::vector<std::string> &extra) {
        if (::pipe(m_report) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, m_report[1], childReportDescriptor);
        posix_spawn_file_actions_addclose(&actions, m_report[0]);
        m_pid = spawnThisProgram(filter, extra, &actions);
        posix_spawn_file_actions_destroy(&actions);
        ::close(m_report[1]);
        m_report[1] = -1;
    }
    ~ReportingChild() {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_report[0] >= 0) {
            ::close(m_report[0]);
        }
    }
    ReportingChild(const ReportingChild &) = delete;
    ReportingChild &operator=(const ReportingChild &) = delete;

    [[nodiscard]] bool started() const { return m_pid > 0; }
    // The child's report line, or what came before the pipe closed, within `milliseconds`.
    [[nodiscard]] std::string report(int milliseconds = 30000) {
        std::string line;
        (void)QTest::qWaitFor(
            [&] {
                pollfd ready{m_report[0], POLLIN, 0};
                if (::poll(&ready, 1, 0) <= 0) {
                    return false;
                }
                char c = 0;
                if (::read(m_report[0], &c, 1) != 1) {
                    return true;
                }
                if (c == '\n') {
                    return true;
                }
                line.push_back(c);
                return false;
            },
            milliseconds);
        return line;
    }
    // The wait status once it has ended after SIGKILL.
    [[nodiscard]] std::optional<int> killed() {
        if (::kill(m_pid, SIGKILL) != 0) {
            return std::nullopt;
        }
        int status = 0;
        if (::waitpid(m_pid, &status, 0) == m_pid) {
            m_status = status;
        }
        return m_status;
    }

private:
    pid_t m_pid = -1;
    int m_report[2] = {-1, -1};
    std::optional<int> m_status;
};

} // namespace zorva::ui::testing
