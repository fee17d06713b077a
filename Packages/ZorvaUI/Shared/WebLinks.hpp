#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zorva::ui {

// The one rule for links the interface opens: https with a host and no user information.
[[nodiscard]] bool isWebLink(const QUrl &url);
// The address as a link the rule accepts, strictly parsed after trimming; absent otherwise.
// The window opens such a link with openWebLink (OpenWebLink.hpp).
[[nodiscard]] std::optional<QUrl> webLink(const QString &address);

} // namespace zorva::ui
