#include "ZorvaUI/Models/Hub/HubPages.hpp"

#include <QStringList>

#include <utility>

namespace zorva::ui {

HubRepositoryScreen::HubRepositoryScreen(std::string repo, QWidget *parent)
    : QWidget(parent)
    , m_repo(std::move(repo)) {
    setObjectName(QStringLiteral("hub-repository"));
}

QString HubRepositoryScreen::navigationTitle(const std::string &repo) {
    const QString text = QString::fromStdString(repo);
    const QStringList pieces = text.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    return pieces.isEmpty() ? text : pieces.back();
}

} // namespace zorva::ui
