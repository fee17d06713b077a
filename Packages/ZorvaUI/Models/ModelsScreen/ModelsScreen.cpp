#include "ZorvaUI/Models/ModelsScreen/ModelsScreen.hpp"

#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

ModelsScreen::ModelsScreen(AppModel &app, QWidget *parent)
    : QWidget(parent)
    , m_app(app) {
    setObjectName(QStringLiteral("models-screen"));
    auto *layout = new QVBoxLayout(this);
    QWidget *cloud = cloudSection();
    cloud->setParent(this);
    layout->addWidget(cloud);
    QWidget *endpoints = endpointSection();
    endpoints->setParent(this);
    layout->addWidget(endpoints);
    layout->addStretch(1);
}

ModelsScreen::~ModelsScreen() = default;

void ModelsScreen::push(ModelsDestination destination) {
    m_path.push_back(std::move(destination));
}

void ModelsScreen::pop() {
    if (!m_path.empty())
        m_path.pop_back();
}

void ModelsScreen::setKeyEditor(std::optional<core::ProviderKind> kind) {
    m_keyEditor = kind;
    if (m_keyEditor)
        presentKeyEditor();
}

void ModelsScreen::setEndpointEditor(std::shared_ptr<EndpointDraft> draft) {
    m_endpointEditor = std::move(draft);
    if (m_endpointEditor)
        presentEndpointEditor();
}

void ModelsScreen::setDetail(std::optional<ModelDetailTarget> target) {
    m_detail = std::move(target);
}

void ModelsScreen::setShowFilters(bool show) {
    m_showFilters = show;
}

} // namespace zorva::ui
