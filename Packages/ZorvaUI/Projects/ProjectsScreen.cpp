#include "ZorvaUI/Projects/ProjectsScreen.hpp"

#include "ZorvaDesign/Tokens/ZorvaFont.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace zorva::ui {

ProjectsScreen::ProjectsScreen(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("projects"));
    auto *title = new QLabel(tr("Projects"), this);
    title->setFont(design::ZorvaFont::title());
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(title);
    layout->addStretch();
}

} // namespace zorva::ui
