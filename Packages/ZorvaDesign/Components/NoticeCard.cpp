/*
 * Lays out an inline notice and paints its tinted background. The constructor builds the content
 * once from the kind's style: the symbol, then a column with the title and, where given, the
 * message and the button. Painting looks the style up again from m_kind and resolves its
 * background against the current colour scheme. The texts are also joined into one accessible name
 * for the card.
 */
#include "ZorvaDesign/Components/NoticeCard.hpp"

#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace zorva::design {
namespace {

constexpr int padding = pixels(ZorvaSpace::md);
constexpr double radius = ZorvaRadius::md;

} // namespace

// Picks the look for a kind. The foreground colours both the symbol and the action button, and the
// softer colour fills the card.
NoticeCard::Style NoticeCard::style(Kind kind) {
    switch (kind) {
    case Kind::info:
        return {QStringLiteral("info.circle.fill"), ZorvaColor::indigo, ZorvaColor::accentSoft};
    case Kind::warning:
        return {QStringLiteral("exclamationmark.triangle.fill"), ZorvaColor::warning,
                ZorvaColor::warningSoft};
    case Kind::error:
        return {QStringLiteral("xmark.octagon.fill"), ZorvaColor::danger, ZorvaColor::dangerSoft};
    case Kind::success:
        return {QStringLiteral("checkmark.circle.fill"), ZorvaColor::success,
                ZorvaColor::successSoft};
    }
    // Reached only by a value outside the enumerators, which then looks like info. Having no
    // default case lets compilers warn when a new kind is not handled above.
    return {QStringLiteral("info.circle.fill"), ZorvaColor::indigo, ZorvaColor::accentSoft};
}

NoticeCard::NoticeCard(Kind kind, const QString &title, std::optional<QString> message,
                       std::optional<QString> actionTitle, std::function<void()> action,
                       QWidget *parent)
    : QWidget(parent)
    , m_kind(kind) {
    const Style s = style(kind);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(padding, padding, padding, padding);
    row->setSpacing(pixels(ZorvaSpace::md));
    // The symbol at the body size, semibold.
    row->addWidget(new SymbolImage(s.symbol,
                                   ZorvaFont::pointSize(ZorvaFont::TextStyle::body) * 1.25,
                                   s.foreground, this),
                   0, Qt::AlignTop);
    auto *column = new QVBoxLayout;
    column->setSpacing(pixels(ZorvaSpace::xs));
    column->setContentsMargins(0, 0, 0, 0);
    auto *titleText =
        new ZorvaText(title, ZorvaFont::withWeight(ZorvaFont::subheadline(), QFont::DemiBold),
                      ZorvaColor::textPrimary, this);
    column->addWidget(titleText);
    // Grows along with the column, so the title "Saved" and the message "All files written" are
    // read as "Saved, All files written".
    QString spoken = title;
    if (message) {
        m_message = new ZorvaText(*message, ZorvaFont::footnote(), ZorvaColor::textSecondary, this);
        column->addWidget(m_message);
        spoken += QStringLiteral(", ") + *message;
    }
    // Both are required: a title alone would give a button that does nothing, and calling an empty
    // std::function throws.
    if (actionTitle && action) {
        auto *button = new TextButton(*actionTitle,
                                      ZorvaFont::withWeight(ZorvaFont::footnote(), QFont::DemiBold),
                                      s.foreground, this);
        button->setObjectName(QStringLiteral("notice-action"));
        // The lambda takes over the action, so it lives as long as the connection. Naming the card
        // as context ends the connection when the card is destroyed.
        connect(button, &QAbstractButton::clicked, this,
                [action = std::move(action)] { action(); });
        // The alignment keeps the button at its own width; without it the column would be free to
        // stretch it.
        column->addWidget(button, 0, Qt::AlignLeft);
        m_action = button;
    }
    // The stretch gives the column the width that the symbol leaves over.
    row->addLayout(column, 1);
    ZorvaAccessible::mark(this, ZorvaAccessible::Kind::group);
    setAccessibleName(spoken);
    // Tells the parent's layout to ask for a height at the width it hands out, instead of relying
    // on the size hint alone.
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void NoticeCard::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    paintContinuousRect(painter, QRectF(rect()), radius,
                        style(m_kind).background.resolve(ZorvaAppearance::of(this).colorScheme()));
}

} // namespace zorva::design
