#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>

namespace zorva::persistence::testing {

// Runs `work(readyFD)` in a forked child, waits until the child writes a byte to `readyFD`,
// kills it with SIGKILL and reaps it. Returns the child's wait status (-1 when it could not
// start or never got ready).
inline int killWhenReady(const std::function<void(int readyFD)> &work) {
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) {
        return -1;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        return -1;
    }
    if (child == 0) {
        ::close(pipeFDs[0]);
        try {
            work(pipeFDs[1]);
        } catch (...) {
        }
        ::_exit(3);
    }
    ::close(pipeFDs[1]);
    char ready = 0;
    const bool gotReady = ::read(pipeFDs[0], &ready, 1) == 1;
    ::close(pipeFDs[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !gotReady) {
        return -1;
    }
    return status;
}

// What the child writes to tell the parent it is ready to be killed.
inline void tellReady(int readyFD) {
    const char ready = 'r';
    (void)::write(readyFD, &ready, 1);
}

} // namespace zorva::persistence::testing
