/*
 * Turns an address into a link only when it passes the https check. QUrl lowercases schemes, so
 * the case-sensitive comparison also accepts capitals.
 */
#include "ZorvaUI/Shared/WebLinks.hpp"

namespace zorva::ui {

bool isWebLink(const QUrl &url) {
    return url.isValid() && url.scheme().compare(QStringLiteral("https"), Qt::CaseSensitive) == 0 &&
           !url.host().isEmpty() && url.userInfo().isEmpty();
}

std::optional<QUrl> webLink(const QString &address) {
    const QUrl url(address.trimmed(), QUrl::StrictMode);
    if (!isWebLink(url)) {
        return std::nullopt;
    }
    return url;
}

} // namespace zorva::ui
