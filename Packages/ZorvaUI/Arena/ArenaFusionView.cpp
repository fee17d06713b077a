/*
 * Shows one synthesis page as a column: a fixed notice, an optional error, one block for the
 * current phase, and a disclosure line. Which block appears is decided by
 * ArenaFusionContent::make() from the controller's state and the last pick, read afresh through
 * content(). A change from the controller leads to render(), which throws the old block away and
 * builds a new one, except for fusionLive, where renderLive() only writes new text into the
 * markdown view already on show. Buttons never alter the page themselves: they call the controller
 * or open the picker, whose choice goes through pick().
 */
#include "ZorvaUI/Arena/ArenaFusionView.hpp"

#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Arena/ArenaController.hpp"
#include "ZorvaUI/Markdown/MarkdownView.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Models/ModelPickerSheet.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/LabDivider.hpp"
#include "ZorvaUI/Shared/SymbolIcon.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace zorva::ui {

namespace {
namespace arenaFusionView {

QString qText(const std::string &text) {
    return QString::fromStdString(text);
}

} // namespace arenaFusionView
} // namespace

ArenaFusionView::ArenaFusionView(AppModel &app, ArenaController &controller, double fontSize,
                                 QWidget *parent)
    : QScrollArea(parent)
    , m_app(app)
    , m_controller(controller)
    , m_fontSize(fontSize) {
    setObjectName(QStringLiteral("arena-fusion"));
    setFrameShape(QFrame::NoFrame);
    // The body takes the viewport's width, so its texts wrap to it. With the horizontal bar
    // switched off, content wider than that could not be scrolled to.
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto *body = new QWidget;
    body->setAutoFillBackground(false);
    m_stack = new QVBoxLayout(body);
    const int padding = design::pixels(design::ZorvaSpace::lg);
    m_stack->setContentsMargins(padding, padding, padding, padding);
    m_stack->setSpacing(padding);
    // The notice is added once and stays at index 0. render() relies on this when it inserts the
    // error at index 1.
    m_stack->addWidget(new design::NoticeCard(
        design::NoticeCard::Kind::info, QStringLiteral("A synthesis is not a verdict"),
        QStringLiteral("One model reads the finished answers, says where they agree and where "
                       "they contradict each other, and writes a combined answer. Models can "
                       "agree and still be wrong: the synthesis lists what to verify."),
        std::nullopt, nullptr, body));
    // Created empty and filled by render(), which also uses its place in the column as the mark
    // before which the block goes.
    m_disclosure = new design::ZorvaText(QString(), design::ZorvaFont::caption(),
                                         design::ZorvaColor::textSecondary, body);
    m_disclosure->setMaxLines(0);
    m_stack->addWidget(m_disclosure);
    // The stretch stays last and takes the spare height, so a short block keeps to the top instead
    // of being spread over the page.
    m_stack->addStretch();
    // Must come before the first render(), which finds the body again through widget() and makes
    // it the parent of what it builds.
    setWidget(body);

    // The sheet gets a function that makes its content. content() is read when that function runs,
    // so the selected model reflects the state at that moment and not at construction.
    m_picker = new ZorvaSheetPresentation(
        this,
        [this]() -> QWidget * {
            return new ModelPickerSheet(m_app, content().pickerSelected,
                                        QStringLiteral("Synthesise with"),
                                        [this](const core::ModelRef &model) { pick(model); });
        },
        ZorvaSheet::defaultWidth, ZorvaSheet::defaultHeight);
    // The sheet can be closed without setShowPicker(), so the flag follows it here. Only closing
    // needs handling, as setShowPicker() sets the flag itself when opening.
    connect(m_picker, &ZorvaSheetPresentation::presentedChanged, this, [this](bool presented) {
        if (!presented) {
            m_showPicker = false;
        }
    });
    // Live text is written in place because a rebuild would replace the Stop button and the
    // markdown view for each piece of text. Any other change may call for a different block, so it
    // rebuilds.
    connect(&m_controller, &ArenaController::changed, this, [this](ArenaChange what, int) {
        if (what == ArenaChange::fusionLive) {
            renderLive();
        } else {
            render();
        }
    });
    // Draws the present state without waiting for a signal, so a view made in the middle of a
    // synthesis shows it at once.
    render();
}

ArenaFusionView::~ArenaFusionView() = default;

// The flag is set before the sheet is told, so code reacting to presentedChanged already reads the
// new value from showPicker().
void ArenaFusionView::setShowPicker(bool shown) {
    m_showPicker = shown;
    m_picker->setPresented(shown);
}

// The pick is stored before fuse(), so a change signalled from within that call already renders
// with the new model. The render() at the end shows the pick even when no signal comes; running
// twice does no harm, as each run starts from a fresh content().
void ArenaFusionView::pick(const core::ModelRef &model) {
    m_chosen = model;
    m_controller.fuse(model);
    render();
}

// Nothing is cached: each call builds a snapshot from the controller's state and m_chosen, the
// only input kept here. A caller holding the result does not see later changes.
ArenaFusionContent ArenaFusionView::content() const {
    const auto &library = m_app.library();
    return ArenaFusionContent::make(
        m_controller.state(), m_controller.isRunning(), m_controller.fusionAnswers(), m_chosen,
        [&library](const core::ModelRef &ref) { return displayName(library, ref); },
        [](core::Date date) { return formatDate(date, std::string()); });
}

void ArenaFusionView::render() {
    const auto shown = content();
    auto *body = widget();
    // Deleting a widget also takes it out of its layout. The pointer is cleared at once because
    // the next render() deletes it again, which does nothing on null.
    delete m_error;
    m_error = nullptr;
    if (shown.error) {
        m_error = new design::NoticeCard(
            design::NoticeCard::Kind::error, arenaFusionView::qText(shown.error->first),
            arenaFusionView::qText(shown.error->second), std::nullopt, nullptr, body);
        m_stack->insertWidget(1, m_error);
    }
    // The live markdown view is a descendant of the old block and dies with it, so m_live is
    // cleared too. It is set again only in the running case, which is how renderLive() knows
    // whether there is a view to write to.
    delete m_block;
    m_live = nullptr;
    m_block = new QWidget(body);
    auto *block = new QVBoxLayout(m_block);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(design::pixels(design::ZorvaSpace::md));
    switch (shown.block) {
    case ArenaFusionContent::Block::running: {
        auto *card = new design::ZorvaCard(design::ZorvaCard::defaultPadding,
                                           design::ZorvaCard::defaultRadius, std::nullopt, m_block);
        card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
        // Full width: a layout aligned to its leading top corner takes its size hint's height,
        // which leaves the text it wraps less than the height it needs at that width.
        card->content()->setAlignment(Qt::Alignment());
        auto *rowHost = new QWidget(card);
        auto *row = new QHBoxLayout(rowHost);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        row->addWidget(
            new design::BusyIndicator(arenaFusionView::qText(shown.runningText), rowHost));
        // The stretch of 1 gives the text the spare width, which pushes Stop to the far end of the
        // row.
        row->addWidget(new design::ZorvaText(arenaFusionView::qText(shown.runningText),
                                             design::ZorvaFont::subheadline(),
                                             design::ZorvaColor::textSecondary, rowHost),
                       1);
        auto *stop = new design::ZorvaButton(QStringLiteral("Stop"),
                                             design::ZorvaSecondaryButtonStyle{true}, rowHost);
        stop->setObjectName(QStringLiteral("fusion-stop"));
        // The handler leaves the page alone; this block goes when the controller signals a change.
        connect(stop, &QAbstractButton::clicked, this, [this] { m_controller.stopFusion(); });
        row->addWidget(stop);
        card->addContent(rowHost);
        m_live = new MarkdownView(
            MarkdownEnvironment{.transcriptFontSize = m_fontSize, .codeActions = {}}, card);
        card->addContent(m_live);
        block->addWidget(card);
        // A rebuild during a run starts with an empty view, so the text received so far is filled
        // in now instead of at the next fusionLive.
        renderLive();
        break;
    }
    case ArenaFusionContent::Block::result: {
        // The dereference relies on the result block being chosen only when a synthesis is stored.
        const auto &fusion = *m_controller.state().fusion;
        auto *card = new design::ZorvaCard(design::ZorvaCard::defaultPadding,
                                           design::ZorvaCard::defaultRadius, std::nullopt, m_block);
        card->setObjectName(QStringLiteral("fusion-result"));
        card->content()->setSpacing(design::pixels(design::ZorvaSpace::md));
        // Full width: a layout aligned to its leading top corner takes its size hint's height,
        // which leaves the text it wraps less than the height it needs at that width.
        card->content()->setAlignment(Qt::Alignment());
        auto *text = new MarkdownView(
            MarkdownEnvironment{.transcriptFontSize = m_fontSize, .codeActions = {}}, card);
        text->setText(fusion.text);
        card->addContent(text);
        card->addContent(new LabDivider(card));
        auto *caption = new design::ZorvaText(arenaFusionView::qText(shown.resultCaption),
                                              design::ZorvaFont::caption(),
                                              design::ZorvaColor::textSecondary, card);
        caption->setMaxLines(0);
        card->addContent(caption);
        block->addWidget(card);
        auto *row = new QHBoxLayout;
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        auto *another = new design::ZorvaButton(QStringLiteral("Write another"),
                                                design::ZorvaSecondaryButtonStyle{false}, m_block);
        another->setObjectName(QStringLiteral("fusion-another"));
        another->setEnabled(shown.canStart);
        // Opening the picker leaves the synthesis on show; a new one starts only when pick() is
        // called.
        connect(another, &QAbstractButton::clicked, this, [this] { setShowPicker(true); });
        auto *discard = new design::ZorvaButton(QStringLiteral("Discard"),
                                                design::ZorvaSecondaryButtonStyle{false}, m_block);
        discard->setObjectName(QStringLiteral("fusion-discard"));
        connect(discard, &QAbstractButton::clicked, this,
                [this] { (void)m_controller.discardFusion(); });
        row->addWidget(another);
        row->addWidget(discard);
        block->addLayout(row);
        break;
    }
    case ArenaFusionContent::Block::setup: {
        auto *text = new design::ZorvaText(arenaFusionView::qText(shown.setupText),
                                           design::ZorvaFont::subheadline(),
                                           design::ZorvaColor::textSecondary, m_block);
        text->setMaxLines(0);
        block->addWidget(text);
        auto *start = new design::ZorvaButton(QStringLiteral("Write a synthesis"),
                                              design::ZorvaPrimaryButtonStyle{false}, m_block);
        setSymbolIcon(*start, QStringLiteral("square.stack.3d.down.right"));
        start->setObjectName(QStringLiteral("fusion-start"));
        start->setEnabled(shown.canStart);
        connect(start, &QAbstractButton::clicked, this, [this] { setShowPicker(true); });
        // Left alignment keeps the button at its natural width; without it the layout would
        // stretch it across the column.
        block->addWidget(start, 0, Qt::AlignLeft);
        break;
    }
    }
    // The position is looked up because the error shifts it: without an error the disclosure is at
    // 1 and the block goes there, with one it is at 2. Either way the block ends up directly above
    // the disclosure.
    m_stack->insertWidget(m_stack->indexOf(m_disclosure), m_block);
    // When hidden, the disclosure remains an item of the layout, so indexOf() still finds it next
    // time. Its text is emptied as well, so that no old wording is left in it.
    m_disclosure->setVisible(shown.disclosure.has_value());
    m_disclosure->setText(arenaFusionView::qText(shown.disclosure.value_or(std::string())));
}

// Does nothing unless the running block is on show, so a fusionLive signal that arrives with
// another block up is harmless.
void ArenaFusionView::renderLive() {
    if (m_live == nullptr) {
        return;
    }
    const auto &live = m_controller.state().fusionLive;
    // The words first: showing the view lays out the card and its block at once, and a text
    // set after that invalidates layouts Qt takes as already pending, so the card kept the
    // height of an empty text.
    m_live->setText(live);
    m_live->setVisible(!live.empty());
}

} // namespace zorva::ui
