/*
 * Builds the Lab's landing page: a usage summary above the groups of section links. The summary's
 * widgets are created once, and render() then maps the controller's state through labSummary() and
 * shows exactly one of figures, empty text or loading; only the error notice is created and
 * deleted on demand. The controller's changed() signal drives later renders. Showing the view
 * starts the observation and hiding it stops it, while clicks on a row leave through the callback
 * passed to the constructor.
 */
#include "ZorvaUI/Lab/LabIndexView.hpp"

#include "ZorvaDesign/Components/MetricTile.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/Starfield.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Lab/LabIndexController.hpp"
#include "ZorvaUI/Lab/LabSection.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/LabLinkRow.hpp"
#include "ZorvaUI/Shared/LabLoading.hpp"
#include "ZorvaUI/Shared/LabPage.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include <utility>
#include <variant>

namespace zorva::ui {
namespace {

constexpr double indexStars = 0.5;

// The length is passed along because a string view need not end in a null character.
QString text(std::string_view value) {
    return QString::fromUtf8(value.data(), static_cast<qsizetype>(value.size()));
}

} // namespace

LabIndexView::LabIndexView(LabIndexController &index, std::function<void(LabSection)> open,
                           QWidget *parent)
    : QWidget(parent)
    , m_index(index)
    , m_open(std::move(open))
    , m_page(new LabPage(QStringLiteral("Lab"), this)) {
    setObjectName(QStringLiteral("lab-index"));
    setWindowTitle(m_page->windowTitle());
    m_page->backdrop()->setDensity(indexStars);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_page);
    // summaryCard() sets the pointers that render() dereferences, so it has to run before the
    // first render below.
    m_page->addSection(summaryCard());
    for (std::size_t group = 0; group < labSectionGroups().size(); ++group) {
        m_page->addSection(groupBlock(group));
    }
    connect(&m_index, &LabIndexController::changed, this, [this] { render(); });
    // The controller may already hold a total or an error from earlier, which would otherwise stay
    // unseen until its next signal.
    render();
}

// Adds all three alternative bodies to the card, figures, empty text and loading, and leaves the
// choice between them to render(). The title goes in first, which fixes the position where the
// error notice is inserted later.
QWidget *LabIndexView::summaryCard() {
    auto *card = new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg,
                                       std::nullopt, m_page);
    card->setObjectName(QStringLiteral("lab-summary"));
    m_summary = card->content();
    m_summary->setSpacing(design::pixels(design::ZorvaSpace::md));
    // An aligned layout keeps to its size hint, so the empty text would stay on one line: this
    // one fills the card, its items still at the leading edge.
    m_summary->setAlignment(Qt::Alignment());
    card->addContent(new design::SectionTitle(QStringLiteral("Last 30 days"),
                                              QStringLiteral("From the usage ledger"), card));

    // The tiles share one container, so render() shows or hides all three with a single call.
    m_figures = new QWidget(card);
    m_figures->setObjectName(QStringLiteral("lab-summary-figures"));
    auto *tiles = new QHBoxLayout(m_figures);
    tiles->setContentsMargins(0, 0, 0, 0);
    tiles->setSpacing(design::pixels(design::ZorvaSpace::md));
    m_requests = new design::MetricTile(QStringLiteral("Requests"), std::nullopt, std::nullopt,
                                        QStringLiteral("arrow.up.arrow.down"), m_figures);
    m_tokens = new design::MetricTile(QStringLiteral("Tokens"), std::nullopt, std::nullopt,
                                      QStringLiteral("number"), m_figures);
    m_cost = new design::MetricTile(QStringLiteral("Known cost"), std::nullopt, std::nullopt,
                                    QStringLiteral("dollarsign.circle"), m_figures);
    // Equal stretch factors share the width evenly, and the top alignment keeps tiles of different
    // heights level at their upper edge.
    for (auto *tile : {m_requests, m_tokens, m_cost}) {
        tiles->addWidget(tile, 1, Qt::AlignTop);
    }
    card->addContent(m_figures);

    m_empty = new design::ZorvaText(
        QStringLiteral("No request has been recorded yet. Chat, run a comparison or an agent, and "
                       "the real figures appear here."),
        design::ZorvaFont::subheadline(), design::ZorvaColor::textSecondary, card);
    m_empty->setObjectName(QStringLiteral("lab-summary-empty"));
    card->addContent(m_empty);

    m_loading = new LabLoading(QStringLiteral("Loading…"), card);
    m_loading->setObjectName(QStringLiteral("lab-summary-loading"));
    m_loading->setMinimumHeight(design::pixels(design::ZorvaSpace::hit));
    card->addContent(m_loading);
    return card;
}

// Builds one group as a title over a card of link rows. The index is not checked here, so it must
// be below the size of labSectionGroups(), as the constructor's loop ensures.
QWidget *LabIndexView::groupBlock(std::size_t group) {
    const auto &block = labSectionGroups()[group];
    auto *column = new QWidget(m_page);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(design::pixels(design::ZorvaSpace::md));
    layout->addWidget(new design::SectionTitle(text(block.title), std::nullopt, column));
    auto *card = new design::ZorvaCard(0, design::ZorvaRadius::lg, std::nullopt, column);
    card->content()->setSpacing(0);
    bool first = true;
    for (const LabSection section : block.sections) {
        // A divider goes before each row but the first: three sections get two dividers, and none
        // trails the last row.
        if (!first) {
            // The divider has no indent of its own, so a wrapper supplies it through the left
            // margin.
            auto *inset = new QWidget(card);
            auto *line = new QHBoxLayout(inset);
            line->setContentsMargins(LabLinkRow::dividerIndent(), 0, 0, 0);
            line->addWidget(new LabDivider(inset));
            card->addContent(inset);
        }
        first = false;
        const auto row = labSectionRow(section);
        auto *link = new LabLinkRow(text(row.title), text(row.detail), text(row.symbol), card);
        link->setObjectName(QString::fromStdString(labSectionIdentifier(section)));
        // The section is captured by value because the loop variable is gone by the time of a
        // click. Calling an empty std::function would throw, hence the check inside.
        connect(link, &QAbstractButton::clicked, this, [this, section] {
            if (m_open) {
                m_open(section);
            }
        });
        card->addContent(link);
    }
    layout->addWidget(card);
    return column;
}

void LabIndexView::render() {
    const LabSummary summary = labSummary(m_index.state());
    // The notice is rebuilt only when its text differs from the new message, so a render caused by
    // a new total alone leaves it in place. The null tests come first because the last comparison
    // dereferences both pointers.
    if (summary.error && (m_error == nullptr || m_error->messageText() == nullptr ||
                          m_error->messageText()->text() != *summary.error)) {
        // Does nothing for the first error, when the pointer is still null; otherwise the old
        // notice leaves the layout as it is destroyed.
        delete m_error;
        m_error = new design::NoticeCard(
            design::NoticeCard::Kind::error, QStringLiteral("The usage could not be read"),
            *summary.error, std::nullopt, nullptr, m_summary->parentWidget());
        m_error->setObjectName(QStringLiteral("lab-summary-error"));
        // Index 0 is the section title, so the notice lands right under it and above whichever
        // body is visible.
        m_summary->insertWidget(1, m_error);
    } else if (!summary.error && m_error != nullptr) {
        delete m_error;
        // Cleared because the next render tests this pointer to decide whether a notice exists.
        m_error = nullptr;
    }
    const auto *figures = std::get_if<LabSummary::Figures>(&summary.card);
    m_figures->setVisible(figures != nullptr);
    m_empty->setVisible(std::holds_alternative<LabSummary::Empty>(summary.card));
    m_loading->setVisible(std::holds_alternative<LabSummary::Loading>(summary.card));
    // Only figures touch the tiles; in the other cases they are hidden and keep their earlier
    // values. An absent figure is passed on as it is, replacing any previous value.
    if (figures != nullptr) {
        m_requests->setValue(figures->requests);
        m_tokens->setValue(figures->tokens);
        m_cost->setValue(figures->knownCost);
    }
}

void LabIndexView::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // A show event can arrive while the observation is already running, and calling observe()
    // again would drop that one and start over.
    if (!m_index.isObserving()) {
        m_index.observe();
    }
}

void LabIndexView::hideEvent(QHideEvent *event) {
    QWidget::hideEvent(event);
    // The controller keeps its state after this, so the next show begins with the last figures
    // while a fresh read is under way.
    m_index.stopObserving();
}

} // namespace zorva::ui
