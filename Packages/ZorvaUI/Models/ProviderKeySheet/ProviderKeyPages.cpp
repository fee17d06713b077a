/*
 * Supplies the two provider facts shown in the key sheet, keeping no state between calls. A switch
 * gives each kind its key page or an empty view, and keyConsoleURL turns the empty view into an
 * absent URL. The data note is chosen by a second switch and filled with the provider's and the
 * device's display names.
 */
#include "ZorvaUI/Models/ProviderKeySheet/ProviderKeyPages.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

#include <string_view>

namespace zorva::ui {

using core::ProviderKind;

namespace {

QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

// The key page settings and their defaults.
std::string_view keyPageDefault(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::openAI:
        return "https://platform.openai.com/api-keys";
    case ProviderKind::anthropic:
        return "https://console.anthropic.com/settings/keys";
    case ProviderKind::google:
        return "https://aistudio.google.com/app/apikey";
    case ProviderKind::xAI:
        return "https://console.x.ai/";
    case ProviderKind::mistral:
        return "https://console.mistral.ai/api-keys";
    case ProviderKind::deepSeek:
        return "https://platform.deepseek.com/api_keys";
    case ProviderKind::moonshot:
        return "https://platform.moonshot.ai/console/api-keys";
    case ProviderKind::cerebras:
        return "https://cloud.cerebras.ai/";
    case ProviderKind::deepInfra:
        return "https://deepinfra.com/dash/api_keys";
    case ProviderKind::openRouter:
        return "https://openrouter.ai/settings/keys";
    // These kinds have no key page and fall through to the empty return below. There is no default
    // label, so a compiler that checks enum switches can point out a newly added kind.
    case ProviderKind::custom:
    case ProviderKind::mlx:
    case ProviderKind::appleFoundation:
        break;
    }
    return {};
}

} // namespace

std::optional<QUrl> keyConsoleURL(ProviderKind kind) {
    const std::string_view page = keyPageDefault(kind);
    if (page.empty()) {
        return std::nullopt;
    }
    // StrictMode takes the address as written: a malformed one gives an invalid QUrl instead of
    // being silently repaired.
    return QUrl(text(page), QUrl::StrictMode);
}

QString dataNote(ProviderKind kind) {
    const QString name = text(core::displayName(kind));
    const QString device = text(core::DeviceName::noun);
    switch (kind) {
    case ProviderKind::openRouter:
        return QStringLiteral(
            "OpenRouter forwards each request to an upstream provider it selects. The provider "
            "that served an answer is shown in the answer's details.");
    case ProviderKind::cerebras:
    case ProviderKind::deepInfra:
        // The placeholders are matched by number, not position: %1 is the provider in both places
        // and %2 the device, although %2 comes before the second %1.
        return QStringLiteral("%1 hosts open models from several publishers on its own servers. "
                              "Requests go straight from this %2 to %1 over TLS, under the terms "
                              "of your account there.")
            .arg(name, device);
    default:
        return QStringLiteral("Requests go straight from this %2 to %1 over TLS, under the terms "
                              "of your %1 account.")
            .arg(name, device);
    }
}

} // namespace zorva::ui
