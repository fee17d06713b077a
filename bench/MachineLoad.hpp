#pragma once

#include <sys/resource.h>
#include <time.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

namespace zorva::bench {

// The one-minute load average of the machine (other programs included), or -1 when unknown.
inline double loadAverage() {
    std::ifstream in("/proc/loadavg");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    double load = -1;
    const char *end = text.data() + text.size();
    const auto space = text.find(' ');
    if (space != std::string::npos) {
        end = text.data() + space;
    }
    (void)std::from_chars(text.data(), end, load);
    return load;
}

// The CPU time this process has used so far, all threads, in milliseconds.
inline double processCPUMilliseconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval &t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

// The CPU time the calling thread has used so far, in milliseconds: set against the wall time,
// what the machine's other programs took from it.
inline double threadCPUMilliseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

} // namespace zorva::bench
