#pragma once

// This test program started again as a child that runs only the tests a filter names, for the
// cases where a process is killed and the next one carries on. Started with posix_spawn, not
// QProcess: ThreadSanitizer's clone wrapper runs its child-side bookkeeping inside QProcess's
// vfork-style start, in this process's memory, and then takes this process for a forked child:
// it stops checking this thread and dies at the next thread start.

#include <QCoreApplication>

#include <spawn.h>
#include <sys/types.h>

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

} // namespace zorva::ui::testing
