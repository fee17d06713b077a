/*
 * Draws one template's version history as a scrolling column of cards and passes clicks to the
 * controller it owns. A click calls toggle, restore or load, the controller emits changed, and
 * render redraws from state(). render either rebuilds the whole content widget or remakes just the
 * affected cards, using m_cards to find them and m_shownOpen to know which one was drawn open.
 * Cards are throwaway widgets, so don't hold on to one across a render. The sheet dismisses itself
 * on Close and after a restore succeeds.
 */
#include "ZorvaUI/Lab/PromptStudio/TemplateVersionsSheet.hpp"

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

// Prompts are shown as typed: PlainText keeps Qt from interpreting markup, so a prompt with HTML
// tags shows the tags themselves.
QLabel *versionText(const std::string &text, QWidget *parent) {
    auto *label = new QLabel(QString::fromStdString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(design::ZorvaFont::monoSmall());
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return label;
}

design::ZorvaText *versionHeading(const QString &text, QWidget *parent) {
    return new design::ZorvaText(text, design::ZorvaFont::captionEmphasis(),
                                 design::ZorvaColor::textSecondary, parent);
}

} // namespace

TemplateVersionsSheet::TemplateVersionsSheet(AppModel &app, std::string templateID,
                                             std::int64_t current, OnRestore onRestore,
                                             QObject *restoreContext, QWidget *parent)
    : QWidget(parent)
    , m_controller(std::make_unique<TemplateVersionsController>(
          app, std::move(templateID), current, std::move(onRestore), restoreContext)) {
    setObjectName(QStringLiteral("template-versions-sheet"));
    auto *close = new design::SheetButton(QStringLiteral("Close"));
    close->setObjectName(QStringLiteral("template-versions-close"));
    auto *bar = new SheetBar(QStringLiteral("Version history"), close, nullptr, this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);
    outer->addWidget(bar);
    outer->addWidget(new Divider(design::ZorvaColor::stroke, this));
    auto *scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *body = new QWidget;
    m_column = new QVBoxLayout(body);
    m_column->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    m_column->setSpacing(0);
    // The trailing stretch keeps short content at the top. It stays for the life of the sheet, and
    // render inserts the content at index 0, above it.
    m_column->addStretch(1);
    scroll->setWidget(body);
    scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(scroll, 1);
    connect(close, &QAbstractButton::clicked, this, [this] { dismissSheet(*this); });
    connect(m_controller.get(), &TemplateVersionsController::changed, this,
            &TemplateVersionsSheet::render);
    connect(m_controller.get(), &TemplateVersionsController::restored, this,
            [this] { dismissSheet(*this); });
    // The signals are connected by now, so load's answer will reach render. With neither a list
    // nor an error in the state yet, this first pass draws the loading view.
    render(TemplateVersionsChange::versions);
    m_controller->load();
}

TemplateVersionsSheet::~TemplateVersionsSheet() = default;

void TemplateVersionsSheet::paintEvent(QPaintEvent *) {
    paintPage(*this, design::ZorvaColor::background);
}

void TemplateVersionsSheet::render(TemplateVersionsChanges changes) {
    const auto &state = m_controller->state();
    // The quick path needs a list and cards already made, and a change that is neither versions
    // nor error. For open alone, 4 & (1 | 2) is 0, so it qualifies; for versions with open, 5 & 3
    // is 1 and everything is rebuilt.
    if (!(changes & (TemplateVersionsChange::versions | TemplateVersionsChange::error)) &&
        state.versions && !m_cards.empty()) {
        // Opening, closing or restoring changes only the cards it concerns.
        const auto previous = std::exchange(m_shownOpen, state.open);
        // If A is open and B is clicked, previous is A and state.open is B, so both are remade.
        // Clicking B again leaves state.open empty, and B alone is remade closed. A restoring
        // change leaves the two equal, so the open card is remade once.
        if (previous && previous != state.open) {
            replaceCard(*previous);
        }
        if (state.open) {
            replaceCard(*state.open);
        }
        return;
    }
    // The map is emptied first, since its pointers are to children of m_content and would dangle
    // after the delete. On the first render m_content is null and the delete does nothing; later
    // it also takes the old widget out of m_column.
    m_cards.clear();
    m_shownOpen = state.open;
    delete m_content;
    m_content = new QWidget;
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    // A list that has been read wins over an error, so a failed reload keeps the cards. With
    // neither, the read has yet to answer.
    if (state.versions) {
        auto *line = new design::ZorvaText(
            QStringLiteral("Every save is kept. Restoring an old version saves it again as the "
                           "newest one, so nothing is ever overwritten."),
            design::ZorvaFont::footnote(), design::ZorvaColor::textSecondary, m_content);
        column->addWidget(line);
        for (const auto &version : *state.versions) {
            QWidget *made = card(version);
            m_cards.emplace(version.id, made);
            column->addWidget(made);
        }
    } else if (state.error) {
        auto *notice = new design::NoticeCard(
            design::NoticeCard::Kind::error, QStringLiteral("The history could not be read"),
            *state.error, QStringLiteral("Try again"), [this] { m_controller->load(); }, m_content);
        notice->setObjectName(QStringLiteral("template-versions-error"));
        column->addWidget(notice);
    } else {
        column->addWidget(new LabLoading(QStringLiteral("Loading…"), m_content));
    }
    m_column->insertWidget(0, m_content);
    m_content->show();
}

// Swaps one card in place, so the others keep their widgets and order. An id without a shown card
// is ignored. The state must hold a list here; render tests for one before calling.
void TemplateVersionsSheet::replaceCard(const std::string &versionID) {
    const auto shown = m_cards.find(versionID);
    if (shown == m_cards.end()) {
        return;
    }
    for (const auto &version : *m_controller->state().versions) {
        if (version.id == versionID) {
            QWidget *made = card(version);
            // replaceWidget hands back the old layout item, which the caller must delete. The old
            // card is not deleted with it and goes on the next line; the map then points at the
            // new card for the next swap.
            delete m_content->layout()->replaceWidget(shown->second, made);
            delete shown->second;
            shown->second = made;
            made->show();
            return;
        }
    }
}

// Builds a card from the state at this moment. It doesn't update itself, so a change to open or
// restoring needs a new one. m_content must exist already, because it becomes the card's parent.
QWidget *TemplateVersionsSheet::card(const persistence::PromptTemplateVersionRecord &version) {
    const auto &state = m_controller->state();
    const bool isOpen = state.open == version.id;
    const bool isCurrent = version.version == m_controller->current();
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, m_content);
    card->setObjectName(QStringLiteral("template-version"));
    auto *header = new ContentButton(card);
    header->setObjectName(QStringLiteral("template-version-header"));
    header->setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    header->setAccessibleName(versionTitle(version.version));
    design::ZorvaAccessible::setValue(header, isOpen ? QStringLiteral("expanded")
                                                     : QStringLiteral("collapsed"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(design::pixels(design::ZorvaSpace::xxs));
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(design::pixels(design::ZorvaSpace::sm));
    titleRow->addWidget(new design::ZorvaText(versionTitle(version.version),
                                              design::ZorvaFont::headline(),
                                              design::ZorvaColor::textPrimary, header));
    if (isCurrent) {
        titleRow->addWidget(new design::ZorvaBadge(QStringLiteral("Current"),
                                                   QStringLiteral("checkmark"),
                                                   design::ZorvaBadge::Tone::success, header));
    }
    titleRow->addStretch(1);
    texts->addLayout(titleRow);
    auto *line = new design::ZorvaText(
        versionLine(version, QString::fromStdString(formatDate(version.createdAt, userLocale()))),
        design::ZorvaFont::caption(), design::ZorvaColor::textSecondary, header);
    line->setMaxLines(1);
    texts->addWidget(line);
    row->addLayout(texts, 1);
    row->addSpacing(design::pixels(design::ZorvaSpace::sm));
    auto *chevron = new design::SymbolButton(QStringLiteral("chevron.right"), QString(),
                                             design::ZorvaSpace::iconSmall,
                                             design::ZorvaColor::textTertiary, header);
    chevron->setObjectName(QStringLiteral("template-version-chevron"));
    chevron->setRotation(isOpen ? 1 : 0);
    row->addWidget(chevron, 0, Qt::AlignVCenter);
    // Mouse events pass through the title, badge, line and chevron to the header button.
    // findChildren searches the whole tree as it stands now, so widgets added to the header must
    // come before this loop.
    for (auto *child : header->findChildren<QWidget *>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // The id is copied because version refers into the controller's list, which a later load can
    // replace.
    connect(header, &QAbstractButton::clicked, this,
            [this, id = version.id] { m_controller->toggle(id); });
    card->addContent(header);
    if (isOpen) {
        // Empty system instructions are left out together with their heading, while the user
        // prompt keeps its heading and says Empty.
        if (!version.system.empty()) {
            card->addContent(versionHeading(QStringLiteral("System instructions"), card));
            card->addContent(versionText(version.system, card));
        }
        card->addContent(versionHeading(QStringLiteral("User prompt"), card));
        card->addContent(versionText(
            version.userTemplate.empty() ? std::string("Empty") : version.userTemplate, card));
        if (!isCurrent) {
            auto *restore = new design::ZorvaButton(QStringLiteral("Restore this version"),
                                                    design::ZorvaSecondaryButtonStyle{}, card);
            restore->setObjectName(QStringLiteral("template-restore"));
            setSymbolIcon(*restore, QStringLiteral("arrow.uturn.backward"));
            // Disabled while a restore runs. The restoring signal at its start and end makes
            // render remake the open card, which brings this up to date.
            restore->setEnabled(!state.restoring);
            connect(restore, &QAbstractButton::clicked, this,
                    [this, version] { m_controller->restore(version); });
            card->addContent(restore);
        }
    }
    return card;
}

} // namespace zorva::ui
