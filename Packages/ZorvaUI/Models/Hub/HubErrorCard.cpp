#include "ZorvaUI/Models/Hub/HubErrorCard.hpp"

#include <utility>

namespace zorva::ui {

HubErrorCard::Content HubErrorCard::content(const local::HubError &error) {
    using Case = local::HubError::Case;
    using Kind = design::NoticeCard::Kind;
    const QString message = QString::fromStdString(error.errorDescription().value_or(""));
    switch (error.errorCase()) {
    case Case::offline:
        return {Kind::warning, QStringLiteral("Hugging Face could not be reached"), message};
    case Case::rateLimited:
        return {Kind::warning, QStringLiteral("Too many requests"), message};
    case Case::notFound:
        return {Kind::info, QStringLiteral("Not found"), message};
    case Case::invalidQuery:
        return {Kind::info, QStringLiteral("Search not possible"), message};
    case Case::server:
    case Case::malformed:
        break;
    }
    return {Kind::error, QStringLiteral("Hugging Face answered unexpectedly"), message};
}

HubErrorCard::HubErrorCard(const local::HubError &error, std::function<void()> retry,
                           QWidget *parent)
    : design::NoticeCard(content(error).kind, content(error).title, content(error).message,
                         QStringLiteral("Try again"), std::move(retry), parent) {
    setObjectName(QStringLiteral("hub-error"));
}

} // namespace zorva::ui
