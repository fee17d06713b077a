#pragma once

// What the settings page shows of its state and the rules its rows follow: the appearance
// choices, the app lock's texts and notices, the defaults a stored row may give. Pure functions,
// so the tables are tested without widgets.

#include "ZorvaCore/Domain/GenerationParameters.hpp"
#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaLocal/LocalEngine/LocalEngineSnapshot.hpp"
#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace zorva::ui {

// The colour-scheme choices, in the order the segmented control shows them.
enum class SettingsAppearance { system, light, dark };

inline constexpr std::array<SettingsAppearance, 3> allAppearances{
    SettingsAppearance::system, SettingsAppearance::light, SettingsAppearance::dark};

[[nodiscard]] std::string_view rawValue(SettingsAppearance appearance) noexcept;
// The raw value with its first letter capitalised.
[[nodiscard]] QString label(SettingsAppearance appearance);
// Absent: follow the system.
[[nodiscard]] std::optional<design::ColorScheme> scheme(SettingsAppearance appearance) noexcept;
[[nodiscard]] SettingsAppearance
appearanceOf(const std::optional<design::ColorScheme> &scheme) noexcept;

// The settings rows the page reads and writes.
namespace settingsKeys {
inline constexpr std::string_view defaults = "chat.defaultParameters";
inline constexpr std::string_view routing = "chat.defaultRoutingMode";
inline constexpr std::string_view profile = "local.inferenceProfile";
inline constexpr std::string_view appLock = "privacy.appLock";
} // namespace settingsKeys

// The answer-length slider's top on this page.
inline constexpr std::int64_t defaultsOutputCeiling = 8192;

// The stored defaults as the editor takes them: every value switched off when there is none or
// a value the editor cannot show (a temperature outside 0 to 2 or not finite, an answer length
// outside 1 to the ceiling).
[[nodiscard]] core::GenerationParameters
acceptedDefaults(const std::optional<core::GenerationParameters> &stored);

[[nodiscard]] QString lockSwitchTitle();
[[nodiscard]] QString lockFootnote();
// The reason the password dialog gives for the change to `wanted`.
[[nodiscard]] QString lockReason(bool wanted);
[[nodiscard]] QString noPasswordNotice();
[[nodiscard]] QString lockFailureNotice();

// What a finished password check leaves under the switch: the no-password notice, the failure
// notice for a refusal or a check that could not run, and nothing for a success or a cancel.
[[nodiscard]] std::optional<QString> lockNotice(LoginCheckResult result);

[[nodiscard]] QString defaultsCaption();
[[nodiscard]] QString profileCaption();
// The engine's note on shorter limits, while its latest snapshot has one.
[[nodiscard]] std::optional<QString>
profileNote(const std::optional<local::EngineSnapshot> &snapshot);

} // namespace zorva::ui
