#pragma once

// The desktop's ways to show and hand on exported files, over the session bus. Each call
// returns at once; when the service is missing or refuses, its stand-in runs instead. GUI
// thread.

#include <QList>
#include <QUrl>

namespace zorva::ui::ShareServices {

// The file manager's ShowItems with the files selected; else the first file's folder opened.
void reveal(const QList<QUrl> &files);
// The portal's application chooser (OpenURI.OpenFile, asking) for each file; else each file
// opened with its default application.
void openWith(const QList<QUrl> &files);
// The portal's mail composer with the files attached; else each file opened with its default
// application.
void email(const QList<QUrl> &files);

} // namespace zorva::ui::ShareServices
