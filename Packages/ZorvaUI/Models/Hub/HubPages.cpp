/*
 * Builds the browser page as a bare named widget and supplies its navigation title.
 */
#include "ZorvaUI/Models/Hub/HubPages.hpp"

namespace zorva::ui {

HubBrowserScreen::HubBrowserScreen(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("hub-browser"));
}

QString HubBrowserScreen::navigationTitle() {
    return QStringLiteral("Hugging Face");
}

} // namespace zorva::ui
