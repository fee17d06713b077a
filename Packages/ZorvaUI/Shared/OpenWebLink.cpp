/*
 * Hands a URL to the desktop only once isWebLink has accepted it.
 */
#include "ZorvaUI/Shared/OpenWebLink.hpp"

#include "ZorvaUI/Shared/WebLinks.hpp"

#include <QDesktopServices>
#include <QUrl>

namespace zorva::ui {

bool openWebLink(const QUrl &url) {
    return isWebLink(url) && QDesktopServices::openUrl(url);
}

} // namespace zorva::ui
