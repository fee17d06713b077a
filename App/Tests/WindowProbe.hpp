#pragma once

// What the virtual X server shows, for the program tests.

#include <array>
#include <charconv>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace zorva::apptests {

inline std::string commandOutput(const std::string &command) {
    std::string out;
    const std::unique_ptr<FILE, int (*)(FILE *)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) {
        return out;
    }
    std::array<char, 4096> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) {
        out += buffer.data();
    }
    return out;
}

// A display that stops answering fails the probe instead of hanging it.
inline std::string xQuery(const std::string &command) {
    return commandOutput("timeout 20 " + command + " 2>/dev/null");
}

// A window titled "TEVK Zorva" is on the screen.
inline bool zorvaWindowShown() {
    return xQuery("xwininfo -root -tree").find("\"TEVK Zorva\"") != std::string::npos;
}

// The processes of the mapped top-level windows titled "TEVK Zorva", the topmost first.
inline std::vector<long> zorvaWindowOwners() {
    std::vector<long> owners;
    std::istringstream lines(xQuery("xwininfo -root -children"));
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"TEVK Zorva\"") == std::string::npos) {
            continue;
        }
        std::istringstream words(line);
        std::string id;
        words >> id;
        if (xQuery("xwininfo -id " + id).find("IsViewable") == std::string::npos) {
            continue;
        }
        const std::string pid = xQuery("xprop -id " + id + " _NET_WM_PID");
        const auto equals = pid.find("= ");
        long owner = 0;
        if (equals != std::string::npos &&
            std::from_chars(pid.data() + equals + 2, pid.data() + pid.size(), owner).ec ==
                std::errc()) {
            owners.push_back(owner);
        }
    }
    return owners;
}

} // namespace zorva::apptests
