#pragma once

#include <optional>
#include <string>

namespace zorva::ui {

// The version the build carries: the project's version and the build number CI passes, each
// absent when the build was given none.
struct AboutVersion {
    std::optional<std::string> shortVersion;
    std::optional<std::string> build;

    // What this program was built with.
    [[nodiscard]] static AboutVersion bundled();
};

// "Version 0.1.0 (412)", an em dash for each part that is absent or empty.
[[nodiscard]] std::string versionLine(const AboutVersion &version);

} // namespace zorva::ui
