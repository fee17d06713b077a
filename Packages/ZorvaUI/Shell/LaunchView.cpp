#include "ZorvaUI/Shell/LaunchView.hpp"

#include <QLabel>
#include <QVBoxLayout>

namespace zorva::ui {

LaunchView::LaunchView(QWidget *parent)
    : QWidget(parent)
    , m_failure(new QLabel(this)) {
    setObjectName(QStringLiteral("launch"));
    setAutoFillBackground(true);
    m_failure->setObjectName(QStringLiteral("launch.failure"));
    m_failure->setTextFormat(Qt::PlainText);
    m_failure->setWordWrap(true);
    m_failure->setAlignment(Qt::AlignCenter);
    m_failure->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_failure->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_failure);
}

void LaunchView::showFailure(const QString &message) {
    m_failure->setText(message);
    m_failure->show();
}

QString LaunchView::failureText() const {
    return m_failure->text();
}

} // namespace zorva::ui
