/*
 * Shows the prompt, the system instructions and the parameter badges of a comparison in one card
 * that folds. The constructor builds the widgets once; setSession() and a click on the header both
 * end in render(), which fills them from the stored session and the open flag. Badges are rebuilt
 * at each render, while the other widgets are updated in place.
 */
#include "ZorvaUI/Arena/ArenaPromptCard.hpp"

#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Arena/ArenaLaneContent.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QTransform>
#include <QVBoxLayout>

namespace zorva::ui {

ArenaPromptCard::ArenaPromptCard(QWidget *parent)
    : QWidget(parent) {
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new design::ZorvaCard(design::ZorvaCard::defaultPadding,
                                       design::ZorvaCard::defaultRadius, std::nullopt, this);
    outer->addWidget(card);

    auto *toggle = new ContentButton(card);
    toggle->setMinimumHeight(44);
    toggle->setAccessibleName(QStringLiteral("Prompt"));
    auto *row = new QHBoxLayout(toggle);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(new design::ZorvaText(QStringLiteral("Prompt"), design::ZorvaFont::headline(),
                                         design::ZorvaColor::textPrimary, toggle));
    row->addStretch();
    m_chevron = new QLabel(toggle);
    row->addWidget(m_chevron);
    m_toggle = toggle;
    connect(toggle, &QAbstractButton::clicked, this, [this] {
        // The flag flips first because render() reads it for the accessible value, the chevron and
        // the folding.
        m_open = !m_open;
        render();
    });
    card->addContent(toggle);

    m_prompt = new QLabel(card);
    // QLabel would otherwise guess the format, and a prompt holding HTML tags could be shown as
    // formatted text instead of as typed.
    m_prompt->setTextFormat(Qt::PlainText);
    m_prompt->setWordWrap(true);
    m_prompt->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_prompt->setFont(design::ZorvaFont::callout());
    card->addContent(m_prompt);

    m_system = new QWidget(card);
    auto *system = new QVBoxLayout(m_system);
    system->setContentsMargins(0, 0, 0, 0);
    system->addWidget(new design::ZorvaText(QStringLiteral("System instructions"),
                                            design::ZorvaFont::captionEmphasis(),
                                            design::ZorvaColor::textSecondary, m_system));
    m_systemText = new design::ZorvaText(QString(), design::ZorvaFont::footnote(),
                                         design::ZorvaColor::textSecondary, m_system);
    m_systemText->setMaxLines(0);
    system->addWidget(m_systemText);
    card->addContent(m_system);

    auto *badges = new QWidget(card);
    m_badges = new design::FlowLayout(6, badges);
    card->addContent(badges);
}

void ArenaPromptCard::setSession(const persistence::ArenaSessionRecord &session) {
    // An equal record changes nothing on screen, so the badges are not deleted and made again for
    // it.
    if (session == m_session) {
        return;
    }
    m_session = session;
    render();
}

void ArenaPromptCard::render() {
    const auto content = ArenaPromptCardContent::make(
        m_session, m_open, formatDate(m_session.createdAt, std::string()));
    design::ZorvaAccessible::setValue(m_toggle, m_open ? QStringLiteral("expanded")
                                                       : QStringLiteral("collapsed"));
    // The symbol is a finished pixmap, so its colour is resolved for the current scheme and its
    // size for the screen's pixel ratio before it is drawn.
    const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
    auto chevron = design::ZorvaSymbols::pixmap(QStringLiteral("chevron.right"), 11,
                                                design::ZorvaColor::textTertiary.resolve(scheme),
                                                devicePixelRatioF());
    // A quarter turn clockwise makes the right-pointing chevron point down while the card is open.
    if (m_open) {
        chevron = chevron.transformed(QTransform().rotate(90));
    }
    m_chevron->setPixmap(chevron);
    auto prompt = QString::fromStdString(content.prompt);
    if (content.promptLines > 0) {
        // Three lines at most while folded.
        const auto lines = prompt.split(QLatin1Char('\n'));
        // Cutting at line breaks handles a prompt of many lines: with a limit of 3, five lines
        // become the first three and an ellipsis.
        if (lines.size() > content.promptLines) {
            prompt = QStringList(lines.mid(0, content.promptLines)).join(QLatin1Char('\n')) +
                     QStringLiteral("…");
        }
        // The height cap handles what the cut can't: a single long paragraph has one line break or
        // none, yet wraps over many rows. With a line spacing of 16 and a limit of 3 the cap is 50
        // pixels.
        m_prompt->setMaximumHeight(m_prompt->fontMetrics().lineSpacing() * content.promptLines + 2);
    } else {
        // QWIDGETSIZE_MAX is Qt's value for no maximum; without it an opened card would keep the
        // cap of the last folded render.
        m_prompt->setMaximumHeight(QWIDGETSIZE_MAX);
    }
    m_prompt->setText(prompt);
    // Hiding the container takes the heading away together with the text.
    m_system->setVisible(content.system.has_value());
    m_systemText->setText(QString::fromStdString(content.system.value_or(std::string())));
    // Taking an item out of a layout does not delete its widget, which belongs to the parent
    // widget and would stay on screen. The widget goes first because it is reached through the
    // item; takeAt() returns null once the layout is empty, which ends the loop.
    while (auto *item = m_badges->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto &badge : content.badges) {
        m_badges->addWidget(new design::ZorvaBadge(QString::fromStdString(badge.text),
                                                   QString::fromStdString(badge.symbol), badge.tone,
                                                   m_badges->parentWidget()));
    }
}

} // namespace zorva::ui
