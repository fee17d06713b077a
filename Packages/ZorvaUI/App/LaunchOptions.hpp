#pragma once

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaUI/App/AppTab.hpp"

#include <map>
#include <optional>
#include <string>

namespace zorva::ui {

// The start-up options handed to bootstrap; in every normal start they are all off.
struct LaunchOptions {
    // Delete the data and models folders and the keyring's items of this program first.
    bool reset = false;
    // An in-memory store, its attachments in a temporary folder.
    bool inMemory = false;
    // Onboarding counts as done.
    bool skipOnboarding = false;
    // The first tab.
    std::optional<AppTab> tab;
    // Read by the chat screen.
    std::optional<std::string> autoSend;
    // Read by no component.
    std::optional<std::string> autoModel;
    // Wins over the stored appearance; absent follows the stored one, else the desktop.
    std::optional<design::ColorScheme> appearance;
    // When not empty, the keys of an in-memory credential store; never written anywhere.
    std::map<core::ProviderKind, std::string> environmentKeys;
    // Read by no component.
    std::optional<std::string> screen;
    // Read by no component.
    bool stubModel = false;

    // The options of the running process: it reads no argument and no environment variable,
    // so these are always the defaults.
    [[nodiscard]] static LaunchOptions fromProcess();

    friend bool operator==(const LaunchOptions &, const LaunchOptions &) = default;
};

} // namespace zorva::ui
