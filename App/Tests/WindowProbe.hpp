#pragma once

// What the virtual X server shows, for the program tests.

#include <array>
#include <cstdio>
#include <memory>
#include <string>

namespace zorva::apptests {

inline std::string commandOutput(const char *command) {
    std::string out;
    const std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command, "r"), ::pclose);
    if (!pipe) {
        return out;
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        out += buffer.data();
    }
    return out;
}

// A window titled "Zorva" is on the screen.
inline bool zorvaWindowShown() {
    return commandOutput("xwininfo -root -tree 2>/dev/null").find("\"Zorva\"") !=
           std::string::npos;
}

} // namespace zorva::apptests
