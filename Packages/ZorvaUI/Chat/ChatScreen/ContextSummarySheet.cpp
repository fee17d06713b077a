/*
 * Lays out a stored context summary as a page: a notice on where it came from, the text itself, a
 * caution and a button to forget it. The page scrolls under a fixed bar with the Done button. Done
 * dismisses the sheet directly, while the forget button just calls the function given by the
 * presenter. Two static helpers need no widget: one builds the key by which the presenter tells
 * summaries apart, the other the wording of the notice.
 */
#include "ZorvaUI/Chat/ChatScreen/ContextSummarySheet.hpp"

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Markdown/SelectableText.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"

#include <QScrollArea>
#include <QVBoxLayout>

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>
#include <unicode/unistr.h>

#include <chrono>
#include <memory>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

constexpr int inset = design::pixels(design::ZorvaSpace::lg);
constexpr int spacing = design::pixels(design::ZorvaSpace::lg);

} // namespace

// The summary is moved into m_summary, and the notice is built from that member because the
// parameter is empty by then. m_summary must therefore be initialised before m_notice. The widgets
// are created without a parent and get one when they are added to the card, the bar or the page.
ContextSummarySheet::ContextSummarySheet(core::ContextSummary summary, QString modelName,
                                         std::function<void()> forget, QWidget *parent)
    : QWidget(parent)
    , m_summary(std::move(summary))
    , m_done(new design::SheetButton(tr("Done")))
    , m_forget(new design::ZorvaButton(tr("Forget this summary"),
                                       design::ZorvaSecondaryButtonStyle{.compact = false}))
    , m_notice(new design::NoticeCard(
          design::NoticeCard::Kind::info, QStringLiteral("What the model receives"),
          QString::fromStdString(explanation(m_summary, modelName.toStdString(),
                                             formatDate(m_summary.createdAt, userLocale())))))
    , m_card(new design::ZorvaCard(design::ZorvaSpace::lg, design::ZorvaRadius::lg))
    , m_text(new SelectableText) {
    setObjectName(QStringLiteral("context-summary"));
    setWindowTitle(tr("Conversation summary"));
    m_done->setObjectName(QStringLiteral("context-summary-done"));
    m_forget->setObjectName(QStringLiteral("context-summary-forget"));
    m_forget->setAccessibleName(tr("Forget this summary"));
    design::ZorvaAccessible::setHint(
        m_forget, tr("The next message will write a new one if it is still needed"));
    m_notice->setObjectName(QStringLiteral("context-summary-notice"));

    // The text exactly as stored: plain, selectable, wrapping anywhere in an unbroken run.
    m_text->setObjectName(QStringLiteral("context-summary-body"));
    m_text->setFont(ZorvaFont::callout());
    m_text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_text->setPlainText(QString::fromStdString(m_summary.text));
    m_text->setForeground(ZorvaColor::textPrimary);
    m_card->setObjectName(QStringLiteral("context-summary-text"));
    // The card is announced with the whole summary, not with a short title.
    m_card->setAccessibleName(QString::fromStdString(m_summary.text));
    m_card->addContent(m_text);

    auto *caution = new design::ZorvaText(
        tr("A summary can lose details. If something important is missing, restate it in a "
           "message, or turn summarising off in this conversation's settings."),
        ZorvaFont::footnote(), ZorvaColor::textSecondary);
    caution->setObjectName(QStringLiteral("context-summary-caution"));

    auto *page = new QWidget;
    page->setObjectName(QStringLiteral("context-summary-page"));
    page->setAutoFillBackground(false);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(inset, inset, inset, inset);
    column->setSpacing(spacing);
    column->addWidget(m_notice);
    column->addWidget(m_card);
    column->addWidget(caution);
    column->addWidget(m_forget);
    column->addStretch(1);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("context-summary-scroll"));
    // The page takes the viewport's width, so long text wraps. With the horizontal scroll bar
    // switched off, anything wider could not be reached.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Neither the viewport nor the page fills its background, so the colour painted in paintEvent
    // shows through behind the cards.
    scroll->viewport()->setAutoFillBackground(false);
    scroll->setWidget(page);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    // The bar sits outside the scroll area, so Done stays in reach however long the summary is.
    layout->addWidget(new SheetBar(tr("Conversation summary"), m_done, nullptr, this));
    layout->addWidget(scroll, 1);

    connect(m_done, &QAbstractButton::clicked, this, [this] { dismissSheet(*this); });
    // Forgetting is the presenter's: no confirmation, and the sheet stays until it closes it.
    connect(m_forget, &QAbstractButton::clicked, this, [forget = std::move(forget)] { forget(); });
    // The three controls live in different containers, so the order is set by hand to match the
    // screen from top to bottom: Done, the text, then Forget.
    setTabOrder(m_done, m_text);
    setTabOrder(m_text, m_forget);
}

// Joins the last covered message's ID, the number of messages covered and the generation: \"m7\",
// 12 and 1 give \"m7#12#1\". The text is not part of it, so summaries that differ in wording alone
// count as the same and ContextNotes leaves the open sheet in place.
std::string ContextSummarySheet::identity(const core::ContextSummary &summary) {
    return summary.coveredThroughID + "#" + std::to_string(summary.coveredCount) + "#" +
           std::to_string(summary.generation);
}

// Builds the sentence in English by appending parts, with the model name and the date inserted as
// given. A count of 12 with generation 2 starts \"The first 12 messages\" and ends \"folding 2
// earlier summaries.\"
std::string ContextSummarySheet::explanation(const core::ContextSummary &summary,
                                             std::string_view modelName, std::string_view date) {
    std::string out = "The first " + std::to_string(summary.coveredCount) + " message";
    if (summary.coveredCount != 1) {
        out += "s";
    }
    out += " of this conversation no longer fit in the model's context. They are still here in "
           "the conversation; the model is given this summary of them. It was written by ";
    out += modelName;
    out += " on ";
    out += date;
    // Generation 0 means no earlier summary went into this one, so the clause is left out and the
    // sentence ends after the date.
    if (summary.generation >= 1) {
        out += ", folding " + std::to_string(summary.generation) + " earlier summar";
        // Completes the stem \"summar\" from the line above: 1 gives \"summary\", 2 or more give
        // \"summaries\".
        out += summary.generation == 1 ? "y" : "ies";
    }
    out += ".";
    return out;
}

void ContextSummarySheet::paintEvent(QPaintEvent * /*event*/) {
    paintPage(*this, ZorvaColor::background);
}

void ContextSummarySheet::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    // The colour scheme is read at each showing and not in the constructor, because ContextNotes
    // creates this widget without a parent. A sheet that is hidden and shown again picks up the
    // scheme in force by then.
    m_text->setColorScheme(design::ZorvaAppearance::of(this).colorScheme());
}

} // namespace zorva::ui
