#include "ZorvaUI/Shell/LaunchView.hpp"

namespace zorva::ui {

LaunchView::LaunchView(QWidget *parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("launch"));
    setAutoFillBackground(true);
}

} // namespace zorva::ui
