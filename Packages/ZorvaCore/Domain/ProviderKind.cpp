/*
 * Supplies the display text for a provider kind, separate from the raw value that id() returns for
 * storage, so this wording can change without touching stored strings.
 */
#include "ZorvaCore/Domain/ProviderKind.hpp"

namespace zorva::core {

std::string_view displayName(ProviderKind kind) {
    switch (kind) {
    case ProviderKind::openAI:
        return "OpenAI";
    case ProviderKind::anthropic:
        return "Anthropic";
    case ProviderKind::google:
        return "Google Gemini";
    case ProviderKind::xAI:
        return "xAI";
    case ProviderKind::mistral:
        return "Mistral";
    case ProviderKind::deepSeek:
        return "DeepSeek";
    case ProviderKind::moonshot:
        return "Kimi (Moonshot AI)";
    case ProviderKind::cerebras:
        return "Cerebras";
    case ProviderKind::deepInfra:
        return "DeepInfra";
    case ProviderKind::openRouter:
        return "OpenRouter";
    case ProviderKind::custom:
        return "Custom endpoint";
    case ProviderKind::mlx:
        return "On-device (MLX)";
    case ProviderKind::appleFoundation:
        return "Apple Intelligence";
    }
    // Reached just when the value matches no enumerator, as after a cast from an arbitrary
    // integer; the result is then an empty view.
    return {};
}

} // namespace zorva::core
