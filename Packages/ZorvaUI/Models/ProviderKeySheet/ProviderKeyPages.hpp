#pragma once

// What the key sheet tells about a provider besides its key: where its keys are made and where
// its requests go.

#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaUI/Shared/WebLinks.hpp"

#include <QString>
#include <QUrl>

#include <optional>

namespace zorva::ui {

// The web page where the provider's keys are created (the console's start page where keys have
// no page of their own); absent for kinds that take no stored key. Each is a setting whose
// default is the vendor's own https page.
[[nodiscard]] std::optional<QUrl> keyConsoleURL(core::ProviderKind kind);

// A sentence or two on where the provider's requests go.
[[nodiscard]] QString dataNote(core::ProviderKind kind);

} // namespace zorva::ui
