/*
 * Maps the case of a failed Hub request to a notice's severity and title, then passes both to the
 * base notice with the error's own description and the retry callback.
 */
#include "ZorvaUI/Models/Hub/HubErrorCard.hpp"

#include <utility>

namespace zorva::ui {

using Case = local::HubError::Case;
using Kind = design::NoticeCard::Kind;

// Conditions that call for another attempt later warn, a wrong name or query only informs, and a
// bad answer from the server counts as an error.
design::NoticeCard::Kind HubErrorCard::noticeKind(const local::HubError &error) {
    switch (error.errorCase()) {
    case Case::offline:
    case Case::rateLimited:
        return Kind::warning;
    case Case::notFound:
    case Case::invalidQuery:
        return Kind::info;
    case Case::server:
    case Case::malformed:
        return Kind::error;
    }
    // The switch has no default, so compilers can warn about an enumerator left out; this return
    // covers values outside the enumeration.
    return Kind::error;
}

QString HubErrorCard::noticeTitle(const local::HubError &error) {
    switch (error.errorCase()) {
    case Case::offline:
        return QStringLiteral("Hugging Face could not be reached");
    case Case::rateLimited:
        return QStringLiteral("Too many requests");
    case Case::notFound:
        return QStringLiteral("Not found");
    case Case::invalidQuery:
        return QStringLiteral("Search not possible");
    case Case::server:
    case Case::malformed:
        return QStringLiteral("Hugging Face answered unexpectedly");
    }
    return QStringLiteral("Hugging Face answered unexpectedly");
}

// Both helpers are static, so they can run before the base exists. An error without a description
// gives an empty message.
HubErrorCard::HubErrorCard(const local::HubError &error, std::function<void()> retry,
                           QWidget *parent)
    : design::NoticeCard(noticeKind(error), noticeTitle(error),
                         QString::fromStdString(error.errorDescription().value_or("")),
                         QStringLiteral("Try again"), std::move(retry), parent) {
    setObjectName(QStringLiteral("hub-error"));
}

} // namespace zorva::ui
