#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace zorva::ui {

// The one rule for links the interface opens: https with a host and no user information.
[[nodiscard]] bool isWebLink(const QUrl &url);
// The address as a link the rule accepts, strictly parsed after trimming; absent otherwise.
[[nodiscard]] std::optional<QUrl> webLink(const QString &address);
// Opens an accepted link in the desktop's browser; false for any other (nothing opens).
bool openWebLink(const QUrl &url);

} // namespace zorva::ui
