#pragma once

class QUrl;

namespace zorva::ui {

// Opens a link the one rule accepts (isWebLink, WebLinks.hpp) in the desktop's browser; false
// for any other (nothing opens).
bool openWebLink(const QUrl &url);

} // namespace zorva::ui
