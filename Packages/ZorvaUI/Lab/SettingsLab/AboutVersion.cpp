#include "ZorvaUI/Lab/SettingsLab/AboutVersion.hpp"

#include <string_view>

// Both come from the build (compiled alone, so only this file follows a new build number).
#ifndef ZORVA_VERSION
#define ZORVA_VERSION ""
#endif
#ifndef ZORVA_BUILD_NUMBER
#define ZORVA_BUILD_NUMBER ""
#endif

namespace zorva::ui {
namespace {

std::optional<std::string> given(std::string_view text) {
    if (text.empty()) {
        return std::nullopt;
    }
    return std::string(text);
}

} // namespace

AboutVersion AboutVersion::bundled() {
    return AboutVersion{given(ZORVA_VERSION), given(ZORVA_BUILD_NUMBER)};
}

std::string versionLine(const AboutVersion &version) {
    const auto part = [](const std::optional<std::string> &text) {
        return text && !text->empty() ? *text : std::string("\u2014");
    };
    return "Version " + part(version.shortVersion) + " (" + part(version.build) + ")";
}

} // namespace zorva::ui
