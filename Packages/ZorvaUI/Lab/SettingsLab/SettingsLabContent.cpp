/*
 * Maps settings state to the texts and choices the page shows, keeping no state of its own.
 * Appearance values convert to a name, a label and an optional colour scheme and back, where an
 * absent scheme stands for following the system. Stored defaults are accepted or replaced as a
 * whole. A password check's result or an engine snapshot turns into an optional notice, and an
 * absent one means that nothing is shown.
 */
#include "ZorvaUI/Lab/SettingsLab/SettingsLabContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <cmath>

namespace zorva::ui {

// system leaves the switch and shares the final return, so a value outside the enumeration also
// reads as "system".
std::string_view rawValue(SettingsAppearance appearance) noexcept {
    switch (appearance) {
    case SettingsAppearance::system:
        break;
    case SettingsAppearance::light:
        return "light";
    case SettingsAppearance::dark:
        return "dark";
    }
    return "system";
}

QString label(SettingsAppearance appearance) {
    // Indexing the first character needs a non-empty name, which rawValue gives on each of its
    // paths: "dark" becomes "Dark".
    QString text = toQString(rawValue(appearance));
    text[0] = text[0].toUpper();
    return text;
}

std::optional<design::ColorScheme> scheme(SettingsAppearance appearance) noexcept {
    switch (appearance) {
    case SettingsAppearance::system:
        break;
    case SettingsAppearance::light:
        return design::ColorScheme::light;
    case SettingsAppearance::dark:
        return design::ColorScheme::dark;
    }
    return std::nullopt;
}

// Reverses scheme(): absent gives system, dark gives dark, and whatever else is set counts as
// light.
SettingsAppearance appearanceOf(const std::optional<design::ColorScheme> &scheme) noexcept {
    if (!scheme) {
        return SettingsAppearance::system;
    }
    return *scheme == design::ColorScheme::dark ? SettingsAppearance::dark
                                                : SettingsAppearance::light;
}

core::GenerationParameters
acceptedDefaults(const std::optional<core::GenerationParameters> &stored) {
    if (!stored) {
        return core::GenerationParameters::defaultValue();
    }
    const auto &temperature = stored->temperature;
    const auto &limit = stored->maxOutputTokens;
    // An absent value passes, as it means switched off; isfinite turns away NaN and the
    // infinities. One bad value drops both: a temperature of 2.5 with a limit of 4096 gives
    // defaultValue(), not the limit alone.
    const bool temperatureShown =
        !temperature || (std::isfinite(*temperature) && *temperature >= 0 && *temperature <= 2);
    const bool limitShown = !limit || (*limit >= 1 && *limit <= defaultsOutputCeiling);
    return temperatureShown && limitShown ? *stored : core::GenerationParameters::defaultValue();
}

QString lockSwitchTitle() {
    return QStringLiteral("Require your login password");
}

QString lockFootnote() {
    const QString noun = toQString(core::DeviceName::noun);
    // One arg() call fills all three %1 places with the same noun.
    return QStringLiteral("Zorva locks when the %1's screen locks or the %1 sleeps, and from the "
                          "Chat menu. It checks your login password with this %1's own "
                          "authentication; Zorva never stores or logs it.")
        .arg(noun);
}

QString lockReason(bool wanted) {
    return wanted ? QStringLiteral("Turn on the app lock")
                  : QStringLiteral("Turn off the app lock");
}

QString noPasswordNotice() {
    return QStringLiteral("This account has no login password, so there is nothing to lock with. "
                          "Set a password first.");
}

QString lockFailureNotice() {
    return QStringLiteral("Authentication did not succeed, so the setting was left unchanged.");
}

std::optional<QString> lockNotice(LoginCheckResult result) {
    // There is no default label, so a compiler can point out a result that is added later without
    // a case here.
    switch (result) {
    case LoginCheckResult::noPassword:
        return noPasswordNotice();
    case LoginCheckResult::refused:
    case LoginCheckResult::unavailable:
        return lockFailureNotice();
    case LoginCheckResult::authenticated:
    case LoginCheckResult::cancelled:
        break;
    }
    return std::nullopt;
}

QString defaultsCaption() {
    return QStringLiteral("Applied when a conversation is created. Switched-off values use each "
                          "provider's default; a value a model cannot accept is dropped for that "
                          "model and reported in the chat.");
}

QString profileCaption() {
    return QStringLiteral("A profile changes limits the app controls: answer length, context size "
                          "and how long an idle model stays in memory. %1 does not let an app set "
                          "processor or GPU speed.")
        .arg(toQString(core::DeviceName::system));
}

std::optional<QString> profileNote(const std::optional<local::EngineSnapshot> &snapshot) {
    // Each test guards the next dereference: no snapshot, no limits in it, or limits without a
    // note all give no text.
    if (!snapshot || !snapshot->inferenceLimits || !snapshot->inferenceLimits->note) {
        return std::nullopt;
    }
    return QString::fromStdString(*snapshot->inferenceLimits->note);
}

} // namespace zorva::ui
