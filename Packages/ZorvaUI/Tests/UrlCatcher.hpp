#pragma once

#include <QObject>
#include <QUrl>

#include <vector>

namespace zorva::ui::testing {

// Stands in for the desktop's URL opener (QDesktopServices::setUrlHandler(scheme, this, "open")).
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    std::vector<QUrl> opened;

public Q_SLOTS:
    void open(const QUrl &url) { opened.push_back(url); }
};

} // namespace zorva::ui::testing
