#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"

#include <QLabel>

namespace zorva::ui {

QWidget *ModelsScreen::cloudSection() {
    return new QLabel(QStringLiteral("Cloud providers"));
}

QWidget *ModelsScreen::providerRow(core::ProviderKind) {
    return new QWidget;
}

QString ModelsScreen::statusLine(const ProviderState &) {
    return {};
}

QString ModelsScreen::statusSymbol(const ProviderState &) {
    return {};
}

QWidget *ModelsScreen::endpointSection() {
    return new QLabel(QStringLiteral("Custom endpoints"));
}

void ModelsScreen::presentKeyEditor() {}

void ModelsScreen::presentEndpointEditor() {}

} // namespace zorva::ui
