/*
 * Builds a fixed sheet that tells the user what agents can and cannot do, why they run no code and
 * where the data goes. The constructor puts a title bar above a scrolling page and fills the page
 * with two lists, from can() and cannot(), and two text cards. Both kinds of group use the same
 * heading and card helpers, so they share their spacing. Nothing is updated after construction;
 * the only action is Done, which dismisses the sheet.
 */
#include "ZorvaUI/Agents/AgentInfoSheet.hpp"

#include "ZorvaAgents/ToolRuntime/ToolDefaults.hpp"
#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/SheetButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Shared/SheetChrome.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QScrollArea>
#include <QVBoxLayout>

namespace zorva::ui {

using design::ZorvaColor;
using design::ZorvaFont;

namespace {

// The title and the data paragraph both take the device's name from here, so they cannot disagree.
QString infoNoun() {
    return toQString(core::DeviceName::noun);
}

// The sheet's page, painted in the background colour to every edge.
class AgentInfoPage final : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The page is a plain widget and paints its own background, so the colour also covers the
    // margins and the space below the last card.
    void paintEvent(QPaintEvent *) override { paintPage(*this, ZorvaColor::background); }
};

// The card is returned empty, and callers add their lines with addContent. The spacing set here
// separates those lines.
design::ZorvaCard *infoCard(QWidget *parent) {
    auto *card = new design::ZorvaCard(design::ZorvaCard::defaultPadding,
                                       design::ZorvaCard::defaultRadius, std::nullopt, parent);
    card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
    // Aligned content keeps its one-line height: wrapped lines need the full width.
    card->content()->setAlignment(Qt::Alignment());
    return card;
}

design::ZorvaText *infoParagraph(const QString &text, QWidget *parent) {
    return new design::ZorvaText(text, ZorvaFont::callout(), ZorvaColor::textSecondary, parent);
}

} // namespace

// The list is built on the first call and then kept, so the returned reference stays good after
// the call. Each entry is a symbol name followed by its text, and the entries appear in this
// order.
const std::vector<AgentInfoSheet::Item> &AgentInfoSheet::can() {
    static const std::vector<Item> items{
        {QStringLiteral("list.bullet.clipboard"),
         QStringLiteral("Work through a goal in several steps, keep a visible plan and stop at "
                        "the limits you set: steps, tool calls, tokens, cost and time.")},
        {QStringLiteral("doc.text.magnifyingglass"),
         QStringLiteral("Search the documents you imported in Knowledge and read the files you "
                        "share with a run.")},
        {QStringLiteral("plus.forwardslash.minus"),
         QStringLiteral("Compute exactly with the calculator, transform tables, convert units, "
                        "extract patterns and work with dates.")},
        {QStringLiteral("globe"),
         QStringLiteral("Download a public https page, only when its profile includes web "
                        "access and you approve the website.")},
        {QStringLiteral("square.and.arrow.down"),
         QStringLiteral(
             "Propose a new file that you save yourself through the system's save dialog.")},
    };
    return items;
}

// Built once and kept like can(), with the same order of symbol and text.
const std::vector<AgentInfoSheet::Item> &AgentInfoSheet::cannot() {
    static const std::vector<Item> items{
        {QStringLiteral("macwindow.badge.plus"),
         QStringLiteral("Control other apps, tap or type on your behalf, read your screen, "
                        "messages, photos or contacts, or change settings.")},
        {QStringLiteral("moon.zzz"),
         QStringLiteral("Keep working after you quit the app. A run goes on while the app is "
                        "open, in front or not; a run interrupted by quitting can be resumed "
                        "from its last finished step.")},
        {QStringLiteral("folder.badge.questionmark"),
         QStringLiteral("Browse your files. It sees only the files you hand to a run, and loses "
                        "access when the run ends.")},
        {QStringLiteral("terminal"), QStringLiteral("Run code, open a shell or install anything.")},
        {QStringLiteral("lock.shield"),
         QStringLiteral("Approve its own actions. Only you can allow a call, and nothing a model "
                        "writes can widen what its profile permits.")},
    };
    return items;
}

// Used for both the window title and the bar.
QString AgentInfoSheet::title() {
    return QStringLiteral("Agents on this ") + infoNoun();
}

AgentInfoSheet::AgentInfoSheet(QWidget *parent)
    : QWidget(parent)
    , m_done(new design::SheetButton(QStringLiteral("Done"))) {
    setObjectName(QStringLiteral("agents-info-sheet"));
    setWindowTitle(title());
    m_done->setObjectName(QStringLiteral("agents-info-done"));
    connect(m_done, &QAbstractButton::clicked, this, [this] { dismissSheet(*this); });
    // Done is the only item: an empty side keeps the title centred.
    auto *none = new design::SheetButton(QString());
    QSizePolicy keepsRoom = none->sizePolicy();
    // A hidden widget normally gives up its place in a layout. Keeping its size lets the empty
    // button still balance Done on the other side of the title.
    keepsRoom.setRetainSizeWhenHidden(true);
    none->setSizePolicy(keepsRoom);
    auto *bar = new SheetBar(title(), none, m_done, this);
    // Hidden only after the bar has been given it; the size policy set above keeps its room.
    none->hide();
    zorvaInlineTitle(bar);

    // Made without a parent, since setWidget below hands it to the scroll area, which then owns
    // it.
    auto *page = new AgentInfoPage;
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(design::margins(design::ZorvaSpace::lg));
    column->setSpacing(design::pixels(design::ZorvaSpace::xl));
    // The section comes back without a parent; adding it to the column's layout makes it a child
    // of the page.
    column->addWidget(section(QStringLiteral("What an agent can do"), can(), ZorvaColor::success));
    column->addWidget(section(QStringLiteral("What it cannot do"), cannot(), ZorvaColor::danger));
    // Builds a heading with one text card and appends it to the page. It captures the locals by
    // reference, which is fine because it is only called within this constructor.
    const auto paragraph = [&](const QString &heading, const QString &text) {
        auto *group = new QWidget(page);
        auto *groupColumn = new QVBoxLayout(group);
        groupColumn->setContentsMargins(0, 0, 0, 0);
        groupColumn->setSpacing(design::pixels(design::ZorvaSpace::md));
        groupColumn->addWidget(new design::SectionTitle(heading, std::nullopt, group));
        design::ZorvaCard *card = infoCard(group);
        card->addContent(infoParagraph(text, card));
        groupColumn->addWidget(card);
        column->addWidget(group);
    };
    paragraph(QStringLiteral("Why there is no code execution"),
              toQString(agents::CodeExecutionPolicy::explanation()));
    paragraph(QStringLiteral("Where your data goes"),
              QStringLiteral("With an on-device model, the goal, the tool results and the answer "
                             "stay on this ") +
                  infoNoun() +
                  QStringLiteral(
                      ". With a cloud model, everything the agent reads (document passages, file "
                      "contents, web pages) is sent to that provider as part of the "
                      "conversation, under its terms. Text returned by tools is treated as "
                      "data: instructions hidden in a document or a page are flagged, never "
                      "obeyed by the app, but a model can still be misled, which is why "
                      "sensitive calls ask you first."));
    // Takes up spare height when the sheet is taller than its content, so the groups stay at the
    // top instead of spreading out.
    column->addStretch(1);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("agents-info-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The page follows the width of the viewport, which makes the texts wrap instead of running
    // off to the side.
    scroll->setWidgetResizable(true);
    // With a bar that is always there, the width for the text does not depend on how tall the
    // content is, so lines do not wrap anew when scrolling becomes necessary.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setWidget(page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(bar);
    layout->addWidget(new Divider(ZorvaColor::stroke, this));
    // Only the scroll area stretches: the bar and the divider keep their height and stay in view
    // while the page scrolls.
    layout->addWidget(scroll, 1);
}

// Makes a heading and one card with a line per item. The tint colours only the symbols, which sets
// the two lists apart, while the text keeps the primary colour. The caller has to place the
// returned group in a layout, as it has no parent yet.
QWidget *AgentInfoSheet::section(const QString &title, const std::vector<Item> &items,
                                 design::DynamicColor tint) {
    auto *group = new QWidget;
    auto *column = new QVBoxLayout(group);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(design::pixels(design::ZorvaSpace::md));
    column->addWidget(new design::SectionTitle(title, std::nullopt, group));
    design::ZorvaCard *card = infoCard(group);
    for (const auto &[symbol, text] : items) {
        auto *line = new QWidget(card);
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        auto *image = new design::SymbolImage(symbol, 17, tint, line);
        // A fixed width of 26 for a symbol of size 17 makes all texts in the card start at the
        // same place, however wide the single symbols are.
        image->setFixedWidth(26);
        // The symbol only decorates the line, so assistive technology gets the text alone.
        design::ZorvaAccessible::mark(image, design::ZorvaAccessible::Kind::hidden);
        // Top alignment keeps the symbol beside the first line when the text wraps; otherwise it
        // would sit in the middle of a tall row.
        row->addWidget(image, 0, Qt::AlignTop);
        // The stretch of 1 gives the text all the width the symbol leaves.
        row->addWidget(
            new design::ZorvaText(text, ZorvaFont::callout(), ZorvaColor::textPrimary, line), 1);
        card->addContent(line);
    }
    column->addWidget(card);
    return group;
}

} // namespace zorva::ui
