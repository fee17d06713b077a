#pragma once

#include "ZorvaCore/Support/RawValue.hpp"

#include <array>
#include <string_view>
#include <utility>

namespace zorva::core {

// Who serves a model: a cloud vendor, a user's custom endpoint, or this computer.
enum class ProviderKind {
    openAI,
    anthropic,
    google,
    xAI,
    mistral,
    deepSeek,
    moonshot,
    cerebras,
    deepInfra,
    openRouter,
    custom,
    mlx,
    appleFoundation,
};

template <>
struct EnumTraits<ProviderKind> {
    static constexpr std::array<std::pair<ProviderKind, std::string_view>, 13> cases{{
        {ProviderKind::openAI, "openAI"},
        {ProviderKind::anthropic, "anthropic"},
        {ProviderKind::google, "google"},
        {ProviderKind::xAI, "xAI"},
        {ProviderKind::mistral, "mistral"},
        {ProviderKind::deepSeek, "deepSeek"},
        {ProviderKind::moonshot, "moonshot"},
        {ProviderKind::cerebras, "cerebras"},
        {ProviderKind::deepInfra, "deepInfra"},
        {ProviderKind::openRouter, "openRouter"},
        {ProviderKind::custom, "custom"},
        {ProviderKind::mlx, "mlx"},
        {ProviderKind::appleFoundation, "appleFoundation"},
    }};
};

// The stored string; a kind is read back from it with fromRawValue<ProviderKind>.
[[nodiscard]] constexpr std::string_view id(ProviderKind kind) {
    return rawValue(kind);
}

[[nodiscard]] std::string_view displayName(ProviderKind kind);
// The model runs on this computer and no request leaves it.
[[nodiscard]] constexpr bool isLocal(ProviderKind kind) {
    return kind == ProviderKind::mlx || kind == ProviderKind::appleFoundation;
}

// The ten cloud vendors whose key the user stores once per vendor, in declaration order.
inline constexpr std::array<ProviderKind, 10> cloudKeyed{
    ProviderKind::openAI,   ProviderKind::anthropic, ProviderKind::google,    ProviderKind::xAI,
    ProviderKind::mistral,  ProviderKind::deepSeek,  ProviderKind::moonshot,  ProviderKind::cerebras,
    ProviderKind::deepInfra, ProviderKind::openRouter,
};

} // namespace zorva::core
