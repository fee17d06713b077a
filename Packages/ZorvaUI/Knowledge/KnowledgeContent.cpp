/*
 * Builds the knowledge page: an import area, a trial search and the list of indexed documents, all
 * drawn from the state of a KnowledgeController. The constructor lays out the fixed frame once,
 * then render() redraws the parts named by the change flags that the controller sends. User
 * actions go the other way, into the controller, and come back as such changes. Typing passes
 * through a single-shot timer, so a search starts only after a pause. Imports and deletions report
 * through toasts bound to the controller and the app rather than to the page, and the static
 * functions at the end produce the wording.
 */
#include "ZorvaUI/Knowledge/KnowledgeContent.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Errors/ZorvaError.hpp"
#include "ZorvaCore/Support/Text.hpp"
#include "ZorvaDesign/Components/BusyIndicator.hpp"
#include "ZorvaDesign/Components/Dialogs.hpp"
#include "ZorvaDesign/Components/FlowLayout.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/SectionTitle.hpp"
#include "ZorvaDesign/Components/TextButton.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaCard.hpp"
#include "ZorvaDesign/Components/ZorvaProgressBar.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentToolCatalog.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Knowledge/KnowledgeDocumentList.hpp"
#include "ZorvaUI/Knowledge/KnowledgeSnippet.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/ContentButton.hpp"
#include "ZorvaUI/Shared/FileDialogKinds.hpp"
#include "ZorvaUI/Shared/Formatting.hpp"
#include "ZorvaUI/Shared/PageLayouts.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShortcut>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaRadius;
using design::ZorvaSpace;
using design::ZorvaText;
using Item = KnowledgeController::Item;
using Issue = KnowledgeController::Issue;

// The search field row's least height.
constexpr double fieldMinimumHeight = 48;

QFont semibold(QFont font) {
    return ZorvaFont::withWeight(std::move(font), QFont::DemiBold);
}

double title3() {
    return ZorvaFont::pointSize(ZorvaFont::TextStyle::title3);
}

// Made without a parent: the layout that the caller adds it to gives it one.
ZorvaText *text(const QString &content, const QFont &font, design::DynamicColor color,
                int maxLines = 0) {
    auto *shown = new ZorvaText(content, font, color);
    shown->setMaxLines(maxLines);
    return shown;
}

QVBoxLayout *stack(QWidget *owner, double spacing) {
    return column(owner, design::pixels(spacing));
}

// A card whose content takes its full height: texts in it wrap to as many lines as they need.
design::ZorvaCard *wrappingCard(double padding, double radius,
                                std::optional<design::DynamicColor> tint = std::nullopt) {
    auto *made = new design::ZorvaCard(padding, radius, tint);
    made->content()->setAlignment(Qt::Alignment());
    return made;
}

// The search field's rounded frame, violet while the field has focus.
class FieldRow final : public QWidget {
public:
    explicit FieldRow(QWidget *parent = nullptr)
        : QWidget(parent) {
        setMinimumHeight(design::pixels(fieldMinimumHeight));
    }
    // update() only schedules a repaint; the new border colour is picked in paintEvent().
    void setFocused(bool focused) {
        m_focused = focused;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A pen one unit wide is centred on its path, so the path is moved in by half a unit to
        // keep the whole outline inside the widget: at a width of 100 it runs from 0.5 to 99.5.
        const QRectF bounds = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath shape;
        shape.addRoundedRect(bounds, ZorvaRadius::md, ZorvaRadius::md);
        painter.fillPath(shape, ZorvaColor::surface.resolve(scheme));
        painter.setPen(
            QPen((m_focused ? ZorvaColor::violet : ZorvaColor::stroke).resolve(scheme), 1));
        painter.drawPath(shape);
    }

private:
    bool m_focused = false;
};

// A text document painted at the widget's width: the highlighted excerpt of a hit card.
class DocumentView final : public QWidget {
public:
    explicit DocumentView(QWidget *parent = nullptr)
        : QWidget(parent)
        , m_document(new QTextDocument(this)) {
        m_document->setDocumentMargin(0);
        m_document->setDefaultFont(ZorvaFont::footnote());
        // Clicks fall through to what lies beneath, which lets the hit card around the excerpt act
        // as one button.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }
    [[nodiscard]] QTextDocument &document() const { return *m_document; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    // Lays the document out at the asked width and rounds its height up, so that 33.2 becomes 34
    // and the last line is not cut. The document's text width stays changed afterwards, although
    // the method is const.
    [[nodiscard]] int heightForWidth(int width) const override {
        m_document->setTextWidth(width);
        return static_cast<int>(std::ceil(m_document->size().height()));
    }
    [[nodiscard]] QSize sizeHint() const override {
        // Before the first layout the widget has no useful width, so the height is worked out for
        // at least 200 pixels.
        return {200, heightForWidth(std::max(width(), 200))};
    }

protected:
    void paintEvent(QPaintEvent *) override {
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        // A height query may have left the document laid out for another width, so the real one is
        // set again before drawing.
        m_document->setTextWidth(width());
        QPainter painter(this);
        QAbstractTextDocumentLayout::PaintContext context;
        // The colour is resolved at each paint, so the text follows a change of colour scheme
        // without the document being rebuilt. It reaches the bold words too, since their format
        // sets only the weight.
        context.palette.setColor(QPalette::Text, ZorvaColor::textSecondary.resolve(scheme));
        m_document->documentLayout()->draw(&painter, context);
    }

private:
    QTextDocument *m_document;
};

QString quoted(const std::string &name) {
    return QStringLiteral("\u201C") + toQString(name) + QStringLiteral("\u201D");
}

} // namespace

// The order matters: the sections, the search field and the toolbar button must all exist before
// the render() call at the end, which uses them without checking for null.
KnowledgeContent::KnowledgeContent(AppModel &app, KnowledgeController &model, QWidget *parent)
    : QWidget(parent)
    , m_app(app)
    , m_model(model)
    , m_searchTimer(new QTimer(this)) {
    setObjectName(QStringLiteral("knowledge-content"));
    // Single-shot, so each start leads to at most one search; starting it again while it runs
    // begins the wait anew.
    m_searchTimer->setSingleShot(true);
    m_searchTimer->setInterval(searchDelayMilliseconds);
    connect(m_searchTimer, &QTimer::timeout, this, [this] { (void)m_model.search(); });

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("knowledge-scroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the viewport's width steady while results and notices come
    // and go, so wrapped texts do not reflow because of it.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->viewport()->setAutoFillBackground(false);
    auto *page = new QWidget;
    page->setAutoFillBackground(false);
    auto *sections = stack(page, ZorvaSpace::xl);
    sections->setContentsMargins(design::margins(ZorvaSpace::lg));

    // The page's toolbar item: it sits above the sections, at the trailing edge.
    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(0, 0, 0, 0);
    toolbar->addStretch();
    auto *plus =
        new design::IconButton(QStringLiteral("plus"), tr("Import documents"), ZorvaColor::violet);
    plus->setObjectName(QStringLiteral("knowledge-import-toolbar"));
    connect(plus, &QAbstractButton::clicked, this, [this] { showImporter(); });
    m_toolbarImport = plus;
    toolbar->addWidget(plus);
    sections->addLayout(toolbar);

    sections->addWidget(privacyCard());
    // The import area, the results and the documents each sit in a holder widget with a layout of
    // their own. Redrawing one empties just that layout, and the order of the sections on the page
    // stays as it is here.
    auto *importSection = new QWidget;
    m_importSection = stack(importSection, ZorvaSpace::md);
    sections->addWidget(importSection);
    sections->addWidget(searchSection());
    auto *documents = new QWidget;
    m_documents = stack(documents, ZorvaSpace::md);
    sections->addWidget(documents);
    sections->addStretch();
    scroll->setWidget(page);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll);

    // Refresh, as on the Models tab.
    auto *refresh = new QShortcut(QKeySequence(Qt::Key_F5), this);
    // F5 works while the focus is on the page or on one of its children, and leaves the key alone
    // elsewhere in the window.
    refresh->setContext(Qt::WidgetWithChildrenShortcut);
    connect(refresh, &QShortcut::activated, this, [this] { (void)m_model.reload(); });

    // Connected after searchSection() made its own connection to the same signal. Qt calls slots
    // in the order of connection, so on a changed query the old search is cancelled before the
    // page is redrawn.
    connect(&m_model, &KnowledgeController::changed, this,
            [this](KnowledgeController::Changes changes) { render(changes); });
    // The complement of an empty set has every flag on, so this first call draws all sections from
    // the state the controller already has.
    render(~KnowledgeController::Changes());
}

KnowledgeContent::~KnowledgeContent() = default;

QFileDialog *KnowledgeContent::importer() const {
    return m_importer;
}

QMessageBox *KnowledgeContent::deleteConfirmation() const {
    return m_confirmation;
}

// Showing the page also starts the wait for a search, without any edit of the query, so the
// results are brought up to date with the documents each time the page appears.
void KnowledgeContent::showEvent(QShowEvent *event) {
    QWidget::showEvent(event);
    m_searchTimer->start();
}

// ---- Rendering ----

void KnowledgeContent::render(KnowledgeController::Changes changes) {
    using Change = KnowledgeController::Change;
    // Each block tests the flags of all the state that its part reads. A part that starts to use
    // another field needs that field's flag in its condition, or it will go stale.
    const auto &state = m_model.state();
    if (changes & (Change::progress | Change::issues)) {
        // Matches the check in showImporter(), which opens no dialog while an import is running.
        m_toolbarImport->setEnabled(!state.progress);
        renderImportSection();
    }
    if (changes & Change::items) {
        // With no documents there is nothing to search, so the whole section is hidden, its
        // results included.
        m_search->setVisible(!state.items.empty());
    }
    if (changes & Change::query) {
        const QString query = toQString(state.query);
        // While the user types, the field already holds the query. Setting the same text again
        // would move the cursor to the end, so only a query changed from elsewhere, such as by the
        // clear button, is written back.
        if (m_searchField->text() != query) {
            m_searchField->setText(query);
        }
        m_clearSearch->setVisible(!state.query.empty());
    }
    if (changes & Change::isSearching) {
        m_searchSpinner->setVisible(state.isSearching);
    }
    // The three belong together: renderSearchResults() chooses between error, nothing, no match
    // and hits by looking at all of them.
    if (changes & (Change::hits | Change::searchedQuery | Change::searchError)) {
        renderSearchResults();
    }
    if (changes & (Change::items | Change::isLoaded | Change::loadError)) {
        renderDocuments();
    }
}

// Built once, since its text does not depend on the state. For assistive technology the card is a
// single element named by heading and text together, and the lock symbol is hidden as decoration.
QWidget *KnowledgeContent::privacyCard() {
    auto *card = wrappingCard(ZorvaSpace::lg, ZorvaRadius::lg, ZorvaColor::accentSoft);
    card->setObjectName(QStringLiteral("knowledge-privacy"));
    auto *row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::md));
    auto *symbol =
        new design::SymbolImage(QStringLiteral("lock.doc"), title3(), ZorvaColor::indigo);
    design::ZorvaAccessible::mark(symbol, design::ZorvaAccessible::Kind::hidden);
    row->addWidget(symbol, 0, Qt::AlignTop);
    auto *texts = new QWidget;
    auto *lines = stack(texts, ZorvaSpace::xs);
    lines->addWidget(
        text(privacyHeading(), semibold(ZorvaFont::subheadline()), ZorvaColor::textPrimary));
    lines->addWidget(text(privacyText(), ZorvaFont::footnote(), ZorvaColor::textSecondary));
    row->addWidget(texts, 1);
    card->content()->addLayout(row);
    design::ZorvaAccessible::mark(card, design::ZorvaAccessible::Kind::element);
    card->setAccessibleName(privacyHeading() + QStringLiteral(". ") + privacyText());
    return card;
}

// Rebuilds the area from nothing: either the progress card or the import button, and below it the
// issues. These are added in both cases, so problems with earlier files can already be seen while
// later ones are still being imported.
void KnowledgeContent::renderImportSection() {
    clear(m_importSection);
    const auto &state = m_model.state();
    if (const auto &progress = state.progress) {
        auto *card = wrappingCard(ZorvaSpace::lg, ZorvaRadius::lg);
        card->setObjectName(QStringLiteral("knowledge-import-progress"));
        card->content()->setSpacing(design::pixels(ZorvaSpace::sm));
        auto *line = new QHBoxLayout;
        line->setSpacing(design::pixels(ZorvaSpace::sm));
        line->addWidget(new design::BusyIndicator(tr("Importing")));
        line->addWidget(text(progressLine(*progress), semibold(ZorvaFont::subheadline()),
                             ZorvaColor::textPrimary, 1),
                        1);
        card->content()->addLayout(line);
        auto *name = text(toQString(progress->fileName), ZorvaFont::footnote(),
                          ZorvaColor::textSecondary, 2);
        name->setObjectName(QStringLiteral("knowledge-import-file"));
        card->addContent(name);
        // For a single file there is no fraction, and the card shows just the busy indicator and
        // the texts.
        if (const auto fraction = progressFraction(*progress)) {
            card->addContent(new design::ZorvaProgressBar(*fraction));
        }
        auto *stop = new design::ZorvaButton(tr("Stop importing"),
                                             design::ZorvaSecondaryButtonStyle{.compact = true});
        stop->setObjectName(QStringLiteral("knowledge-import-cancel"));
        connect(stop, &QAbstractButton::clicked, this, [this] {
            // The task is asked for at the time of the click, not kept from when the card was
            // drawn, because it may have ended in between; then there is nothing to cancel.
            if (auto *task = m_model.importTask()) {
                task->cancel();
            }
        });
        card->content()->addWidget(stop, 0, Qt::AlignLeft);
        m_importSection->addWidget(card);
    } else {
        auto *import = new design::ZorvaButton(
            tr("Import documents"), design::ZorvaPrimaryButtonStyle{.destructive = false});
        import->setObjectName(QStringLiteral("knowledge-import"));
        import->setIcon(design::ZorvaSymbols::icon(QStringLiteral("square.and.arrow.down"),
                                                   ZorvaSpace::iconSmall, ZorvaColor::onAccent,
                                                   devicePixelRatioF()));
        connect(import, &QAbstractButton::clicked, this, [this] { showImporter(); });
        m_importSection->addWidget(import);
        m_importSection->addWidget(
            text(tr("PDFs with a text layer, text, Markdown and source files, up to 20 MB each. "
                    "Scanned PDFs cannot be indexed: no text recognition is run."),
                 ZorvaFont::caption(), ZorvaColor::textTertiary));
    }
    if (state.issues.empty()) {
        return;
    }
    for (const auto &issue : state.issues) {
        auto *notice = new design::NoticeCard(issueNoticeKind(issue.kind), issueTitle(issue),
                                              toQString(issue.message));
        notice->setObjectName(QStringLiteral("knowledge-issue"));
        m_importSection->addWidget(notice);
    }
    // One button for all notices: it clears the whole list of issues in the controller, and the
    // resulting change redraws this area without them.
    auto *dismiss =
        new design::TextButton(tr("Dismiss"), semibold(ZorvaFont::footnote()), ZorvaColor::violet);
    dismiss->setObjectName(QStringLiteral("knowledge-issues-dismiss"));
    connect(dismiss, &QAbstractButton::clicked, this, [this] { m_model.clearIssues(); });
    m_importSection->addWidget(dismiss, 0, Qt::AlignLeft);
}

// Built once and then only shown or hidden, so that the field keeps its cursor and focus while
// searches run. Only the results below it are rebuilt.
QWidget *KnowledgeContent::searchSection() {
    m_search = new QWidget;
    m_search->setObjectName(QStringLiteral("knowledge-search-section"));
    auto *section = stack(m_search, ZorvaSpace::md);
    section->addWidget(
        new design::SectionTitle(tr("Try a search"), tr("What an agent would retrieve")));

    auto *field = new FieldRow;
    auto *row = new QHBoxLayout(field);
    row->setContentsMargins(design::pixels(ZorvaSpace::md), 0, 0, 0);
    row->setSpacing(design::pixels(ZorvaSpace::sm));
    auto *glass = new design::SymbolImage(QStringLiteral("magnifyingglass"), ZorvaSpace::iconSmall,
                                          ZorvaColor::textTertiary);
    design::ZorvaAccessible::mark(glass, design::ZorvaAccessible::Kind::hidden);
    row->addWidget(glass);
    m_searchField = new QLineEdit;
    m_searchField->setObjectName(QStringLiteral("knowledge-search"));
    m_searchField->setPlaceholderText(tr("Words to look for"));
    m_searchField->setAccessibleName(tr("Search your documents"));
    m_searchField->setFrame(false);
    m_searchField->setFont(ZorvaFont::body());
    zorvaVerbatimInput(m_searchField);
    // textEdited reports the user's typing but not setText(), so the query that render() writes
    // into the field does not come back here as a new edit.
    connect(m_searchField, &QLineEdit::textEdited, this,
            [this](const QString &typed) { m_model.setQuery(typed.toStdString()); });
    row->addWidget(m_searchField, 1);
    m_searchSpinner = new design::BusyIndicator(tr("Searching"));
    // Hidden until render() shows it, which follows the controller's isSearching.
    m_searchSpinner->setVisible(false);
    row->addWidget(m_searchSpinner);
    auto *clearButton = new design::IconButton(QStringLiteral("xmark.circle.fill"),
                                               tr("Clear search"), ZorvaColor::textTertiary);
    clearButton->setObjectName(QStringLiteral("knowledge-search-clear"));
    clearButton->setVisible(false);
    connect(clearButton, &QAbstractButton::clicked, this, [this] {
        // The field itself is not touched here: render() empties it once the controller reports
        // the changed query.
        m_model.setQuery({});
        m_expandedHit.reset();
    });
    m_clearSearch = clearButton;
    row->addWidget(clearButton);
    // The frame follows the field's focus.
    connect(
        qApp, &QApplication::focusChanged, field,
        [field, edit = m_searchField](QWidget *, QWidget *now) { field->setFocused(now == edit); });
    section->addWidget(field);

    auto *results = new QWidget;
    m_results = stack(results, ZorvaSpace::md);
    section->addWidget(results);
    // Each change of the query replaces the search in flight and waits again.
    connect(&m_model, &KnowledgeController::changed, this,
            [this](KnowledgeController::Changes changes) {
                if (changes & KnowledgeController::Change::query) {
                    // Starting a running timer begins its interval again, so several letters typed
                    // quickly lead to one search after the last of them. The cancel stops results
                    // for the older text from being awaited meanwhile.
                    m_model.cancelSearch();
                    m_searchTimer->start();
                }
            });
    return m_search;
}

// The cases are tried in order of weight: an error hides everything else, then comes no search
// made yet, then a search without hits, and last the cards with the note on ranking.
void KnowledgeContent::renderSearchResults() {
    clear(m_results);
    const auto &state = m_model.state();
    if (state.searchError) {
        m_results->addWidget(new design::NoticeCard(design::NoticeCard::Kind::error,
                                                    tr("The search failed"),
                                                    toQString(*state.searchError)));
        return;
    }
    // This is the query that the hits belong to, not the one being typed. The two differ during
    // the wait and the search, and the results stay those of the former until new ones arrive.
    if (state.searchedQuery.empty()) {
        return;
    }
    if (state.hits.empty()) {
        auto *none = text(noMatchText(state.searchedQuery), ZorvaFont::footnote(),
                          ZorvaColor::textSecondary);
        none->setObjectName(QStringLiteral("knowledge-search-empty"));
        m_results->addWidget(none);
        return;
    }
    for (std::size_t index = 0; index < state.hits.size(); ++index) {
        m_results->addWidget(hitCard(static_cast<int>(index), state.hits[index]));
    }
    m_results->addWidget(text(tr("Best match first, ranked by BM25. An agent's search returns the "
                                 "first 5 of these by default, 10 at most, each cut at 1,500 "
                                 "characters."),
                              ZorvaFont::caption(), ZorvaColor::textTertiary));
}

// Makes one hit a single large button: rank, document name and badges, then either the whole
// passage or an excerpt with the matches in bold. A click switches between the two and redraws the
// results.
QWidget *KnowledgeContent::hitCard(int index, const persistence::ChunkHit &hit) {
    // Remembered by the passage's id rather than by its position, so a card stays open when a new
    // search moves it to another rank. There is one such id, so opening a card closes the one open
    // before.
    const bool expanded = m_expandedHit == hit.chunk.id;
    auto *button = new ContentButton;
    button->setObjectName(QStringLiteral("knowledge-hit-%1").arg(index + 1));
    auto *outer = new QVBoxLayout(button);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = wrappingCard(ZorvaSpace::md, ZorvaRadius::md);
    // Without this the card would take the clicks itself and the button around it would not get
    // them.
    card->setAttribute(Qt::WA_TransparentForMouseEvents);
    card->content()->setSpacing(design::pixels(ZorvaSpace::sm));
    outer->addWidget(card);

    auto *header = new QHBoxLayout;
    header->setSpacing(design::pixels(ZorvaSpace::sm));
    header->addWidget(
        text(rankText(index), semibold(ZorvaFont::monoSmall()), ZorvaColor::violet, 1), 0,
        Qt::AlignTop);
    header->addWidget(text(toQString(hit.documentName), semibold(ZorvaFont::subheadline()),
                           ZorvaColor::textPrimary, 2),
                      1);
    header->addWidget(new design::SymbolImage(expanded ? QStringLiteral("chevron.up")
                                                       : QStringLiteral("chevron.down"),
                                              ZorvaFont::pointSize(ZorvaFont::TextStyle::caption),
                                              ZorvaColor::textTertiary),
                      0, Qt::AlignTop);
    card->content()->addLayout(header);

    auto *badges = new QWidget;
    auto *flow = new design::FlowLayout(ZorvaSpace::xs, badges);
    flow->addWidget(
        new design::ZorvaBadge(passageBadge(hit.chunk.ordinal), QStringLiteral("text.alignleft")));
    flow->addWidget(new design::ZorvaBadge(scoreBadge(hit.score), QStringLiteral("chart.bar")));
    card->addContent(badges);

    if (expanded) {
        auto *whole =
            text(toQString(hit.chunk.text), ZorvaFont::footnote(), ZorvaColor::textSecondary);
        whole->setObjectName(QStringLiteral("knowledge-hit-passage"));
        card->addContent(whole);
    } else {
        auto *excerpt = new DocumentView;
        excerpt->setObjectName(QStringLiteral("knowledge-hit-excerpt"));
        // The excerpt is cut and marked with the query that found the hit, so the bold words fit
        // the results even while the field already holds other text.
        highlightedExcerpt(excerpt->document(), hit.chunk.text, m_model.state().searchedQuery);
        card->addContent(excerpt);
    }
    design::ZorvaAccessible::mark(button, design::ZorvaAccessible::Kind::element);
    button->setAccessibleName(rankText(index) + QLatin1Char(' ') + toQString(hit.documentName));
    design::ZorvaAccessible::setHint(button, expanded ? tr("Shows the excerpt")
                                                      : tr("Shows the whole passage"));
    // The id is copied, since the hit belongs to the controller's state and may be replaced before
    // the click comes.
    connect(button, &QAbstractButton::clicked, this, [this, id = hit.chunk.id] {
        if (m_expandedHit == id) {
            m_expandedHit.reset();
        } else {
            m_expandedHit = id;
        }
        renderSearchResults();
    });
    return button;
}

// Redraws the documents section in the order heading, load error, then one of spinner, empty card
// or list. The totals appear in the heading only when there are documents to count.
void KnowledgeContent::renderDocuments() {
    clear(m_documents);
    const auto &state = m_model.state();
    m_documents->addWidget(new design::SectionTitle(
        tr("Documents"), state.items.empty() ? std::nullopt : std::optional(totalsLine(m_model))));
    // An error does not end the method: documents loaded earlier are still listed below the
    // notice.
    if (state.loadError) {
        auto *notice = new design::NoticeCard(
            design::NoticeCard::Kind::error, tr("The documents could not be loaded"),
            toQString(*state.loadError), tr("Try again"), [this] { (void)m_model.reload(); });
        notice->setObjectName(QStringLiteral("knowledge-load-error"));
        m_documents->addWidget(notice);
    }
    if (!state.isLoaded) {
        auto *spinner = new design::BusyIndicator(tr("Loading documents"));
        spinner->setObjectName(QStringLiteral("knowledge-documents-loading"));
        m_documents->addSpacing(design::pixels(ZorvaSpace::xl));
        m_documents->addWidget(spinner, 0, Qt::AlignHCenter);
        m_documents->addSpacing(design::pixels(ZorvaSpace::xl));
        return;
    }
    // After a failed load an empty list does not prove that there are no documents, so the card
    // saying so is left out then.
    if (state.items.empty() && !state.loadError) {
        auto *card = wrappingCard(ZorvaSpace::lg, ZorvaRadius::lg);
        card->setObjectName(QStringLiteral("knowledge-empty"));
        card->content()->setSpacing(design::pixels(ZorvaSpace::xs));
        card->addContent(
            text(tr("No document yet"), ZorvaFont::bodyEmphasis(), ZorvaColor::textPrimary));
        card->addContent(text(tr("Import a report, notes or source files. An agent whose profile "
                                 "includes \u201CSearch your documents\u201D can then quote them, "
                                 "after asking you."),
                              ZorvaFont::footnote(), ZorvaColor::textSecondary));
        m_documents->addWidget(card);
        return;
    }
    auto *list = new KnowledgeDocumentList;
    list->setItems(state.items);
    connect(list, &KnowledgeDocumentList::deleteRequested, this,
            [this](const Item &item) { confirmDeletion(item); });
    m_documents->addWidget(list);
}

// ---- Import and deletion ----

const QString KnowledgeContent::importKinds =
    QStringLiteral("Documents: PDF, text, Markdown, source code");

// Both import buttons lead here. One dialog at a time is allowed, and none during an import.
void KnowledgeContent::showImporter() {
    if (m_model.state().progress || m_importer) {
        return;
    }
    auto *dialog = new QFileDialog(this, tr("Import documents"));
    dialog->setObjectName(QStringLiteral("knowledge-importer"));
    // The dialog deletes itself when it closes, whether files were picked or not.
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    offerFileKinds(*dialog, importKinds);
    // Cancelling the dialog does not emit this signal, so nothing is imported and no message is
    // shown.
    connect(dialog, &QFileDialog::filesSelected, this, [this](const QStringList &files) {
        std::vector<std::filesystem::path> picked;
        for (const QString &file : files) {
            picked.emplace_back(file.toStdString());
        }
        handleImporterResult(std::move(picked));
    });
    m_importer = dialog;
    // open() returns at once and blocks only this window; the choice arrives later through the
    // signal connected above.
    dialog->open();
}

// Takes either the picked paths or an exception. An exception becomes an error toast and no import
// is begun.
void KnowledgeContent::handleImporterResult(const ImporterResult &result) {
    if (const auto *failure = std::get_if<std::exception_ptr>(&result)) {
        m_app.setToast(design::Toast(toQString(core::ZorvaError::wrap(*failure).message()),
                                     design::Toast::Kind::error));
        return;
    }
    // What follows runs on the controller's side, so it still ends when the page has gone.
    KnowledgeController *model = &m_model;
    AppModel *app = &m_app;
    m_model.importFiles(std::get<std::vector<std::filesystem::path>>(result),
                        [model, app](int added) {
                            // The issues are read when the import ends, not when it starts,
                            // because importToast() stays silent if nothing was added but the page
                            // already lists why.
                            if (auto toast = importToast(added, !model->state().issues.empty())) {
                                app->setToast(std::move(*toast));
                            }
                        });
}

// Nothing is deleted here: deleteItem() runs only from the dialog's confirming action, and any way
// of closing the dialog clears the remembered item.
void KnowledgeContent::confirmDeletion(const Item &item) {
    m_deleting = item;
    // The item is kept by the button: the dialog's closing clears `m_deleting` first.
    m_confirmation = design::confirmAction(
        this, deletionTitle(item.document.name), deletionMessage(), tr("Delete document"),
        design::ConfirmKind::destructive, [this, item] { deleteItem(item); },
        design::ConfirmLook{.name = QStringLiteral("knowledge-delete"), .warning = false});
    connect(m_confirmation, &QMessageBox::finished, this, [this] { m_deleting.reset(); });
}

// Starts the deletion and returns without waiting; the toast follows when the future has finished.
void KnowledgeContent::deleteItem(const Item &item) {
    AppModel *app = &m_app;
    // Bound to the controller, which stays until its deletion ends, not to the page.
    afterFinish(m_model.deleteItem(item), m_model, [app](QFuture<std::int64_t> done) {
        // result() throws again what made the deletion fail, so success and failure are told apart
        // here and both end in a toast.
        try {
            app->setToast(deletionToast(done.result()));
        } catch (...) {
            app->setToast(
                design::Toast(toQString(core::ZorvaError::wrap(std::current_exception()).message()),
                              design::Toast::Kind::error));
        }
    });
}

// ---- Texts ----

QString KnowledgeContent::privacyHeading() {
    return tr("Indexed and searched on this ") + toQString(core::DeviceName::noun);
}

QString KnowledgeContent::privacyText() {
    return tr("Documents are split into passages and searched with an on-device full-text index "
              "ranked by BM25. No embeddings are computed and nothing is uploaded. A retrieved "
              "passage leaves the ") +
           toQString(core::DeviceName::noun) +
           tr(" only when the agent or chat using it runs on a cloud model: it is then sent to "
              "that provider as part of the conversation.");
}

// The index counts from one: the second of five files gives the stage followed by "file 2 of 5".
QString KnowledgeContent::progressLine(const KnowledgeController::Progress &progress) {
    return toQString(
        fmt::format("{} file {} of {}", progress.stage, progress.index, progress.total));
}

// The share of files already finished, not counting the current one: file 3 of 4 gives 2 / 4 =
// 0.5, and the first file gives 0. Fewer than two files give no fraction, as the bar would stand
// at 0 throughout; this also keeps a total of zero out of the division.
std::optional<double>
KnowledgeContent::progressFraction(const KnowledgeController::Progress &progress) {
    if (progress.total < 2) {
        return std::nullopt;
    }
    return static_cast<double>(progress.index - 1) / progress.total;
}

// There is no default case, so a compiler can warn when a new kind is added and not handled.
// Truncated files leave the switch and take the warning at the end.
design::NoticeCard::Kind KnowledgeContent::issueNoticeKind(Issue::Kind kind) {
    switch (kind) {
    case Issue::Kind::failed:
        return design::NoticeCard::Kind::error;
    case Issue::Kind::duplicate:
        return design::NoticeCard::Kind::info;
    case Issue::Kind::truncated:
        break;
    }
    return design::NoticeCard::Kind::warning;
}

// Only a failed file gets the added words. For the other kinds the title is the quoted name alone,
// and the issue's message says the rest.
QString KnowledgeContent::issueTitle(const Issue &issue) {
    return issue.kind == Issue::Kind::failed ? quoted(issue.fileName) + tr(" was not imported")
                                             : quoted(issue.fileName);
}

// The result depends on the issues only when nothing was added: 0 with issues gives no toast,
// because the notices on the page tell it already, and 0 without issues gives a neutral one. With
// 3 added it reads "3 documents indexed", whether or not other files had issues.
std::optional<design::Toast> KnowledgeContent::importToast(int added, bool hasIssues) {
    if (added < 1) {
        if (hasIssues) {
            return std::nullopt;
        }
        return design::Toast(tr("Nothing was imported."), design::Toast::Kind::info);
    }
    if (added == 1) {
        return design::Toast(tr("1 document indexed"), design::Toast::Kind::success);
    }
    return design::Toast(QString::number(added) + tr(" documents indexed"),
                         design::Toast::Kind::success);
}

// A count of zero or less is left out of the text, so the toast does not claim that "0" was freed.
design::Toast KnowledgeContent::deletionToast(std::int64_t bytesFreed) {
    if (bytesFreed < 1) {
        return design::Toast(tr("Deleted."), design::Toast::Kind::success);
    }
    return design::Toast(tr("Deleted. ") + formattedByteCount(bytesFreed) +
                             tr(" freed in the app's database."),
                         design::Toast::Kind::success);
}

QString KnowledgeContent::deletionTitle(const std::string &name) {
    return tr("Delete \u201C") + toQString(name) + tr("\u201D?");
}

QString KnowledgeContent::deletionMessage() {
    return tr("Its passages leave the index. The original file in your file manager is not "
              "touched.");
}

// Indexes start at zero and ranks at one, so the first hit shows as [1].
QString KnowledgeContent::rankText(int index) {
    return QStringLiteral("[%1]").arg(index + 1);
}

// Ordinals are stored from zero: ordinal 0 is shown as passage 1.
QString KnowledgeContent::passageBadge(std::int64_t ordinal) {
    return tr("Passage ") + QString::number(ordinal + 1);
}

// A positive score is shown with two decimals, 3.14159 as "BM25 3.14". Zero or less marks a hit
// found as a substring, which has no rank value to show.
QString KnowledgeContent::scoreBadge(double score) {
    if (score > 0) {
        return toQString(fmt::format("BM25 {:.2f}", score));
    }
    return tr("Substring match");
}

QString KnowledgeContent::noMatchText(const std::string &searchedQuery) {
    return tr("No passage matches \u201C") + toQString(searchedQuery) +
           tr("\u201D. An agent would be told the same.");
}

// Replaces the document's content with a piece of the passage around the matches, then sets the
// matches in bold. The ranges are computed on the excerpt, not on the passage, so their offsets
// fit the inserted text.
void KnowledgeContent::highlightedExcerpt(QTextDocument &document, const std::string &passage,
                                          const std::string &searchedQuery) {
    const std::string excerpt = KnowledgeSnippet::excerpt(passage, searchedQuery, excerptRadius);
    document.clear();
    QTextCursor cursor(&document);
    // Inserted as plain text, so markup inside a passage is shown as written and not interpreted.
    cursor.insertText(toQString(excerpt));
    // Document positions count UTF-16 units; the ranges count bytes of the excerpt.
    const auto position = [&](std::size_t byte) {
        // Converts the text before the offset and counts its units. In "né x" the first two
        // letters take 3 bytes but 2 units, so byte 3 becomes position 2. An offset must lie
        // between characters, since half a character would not convert properly.
        return static_cast<int>(toQString(std::string_view(excerpt).substr(0, byte)).size());
    };
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    for (const auto &range : KnowledgeSnippet::boldRanges(excerpt, searchedQuery)) {
        cursor.setPosition(position(range.startByte));
        // Moving with the anchor kept selects the text from the start position to here, and the
        // format below applies to that selection.
        cursor.setPosition(position(range.endByte), QTextCursor::KeepAnchor);
        // Merging changes the weight alone and keeps the other properties of the text.
        cursor.mergeCharFormat(bold);
    }
}

QString KnowledgeContent::totalsLine(const KnowledgeController &model) {
    return QString::number(model.state().items.size()) + QStringLiteral(" \u00B7 ") +
           formattedByteCount(model.totalBytes()) + tr(" of text \u00B7 ") +
           AgentFormat::count(model.totalChunks()) + tr(" passages");
}

// Exactly one passage has a wording of its own; every other count, zero included, takes the
// plural.
QString KnowledgeContent::sizeLine(const Item &item) {
    return formattedByteCount(item.document.byteSize) + tr(" of text \u00B7 ") +
           (item.chunkCount == 1 ? tr("1 passage")
                                 : AgentFormat::count(item.chunkCount) + tr(" passages"));
}

QString KnowledgeContent::originLine(const Item &item) {
    return kindLabel(item.document.kind) + tr(" \u00B7 added ") +
           toQString(formatDate(item.document.createdAt, userLocale()));
}

// An unknown kind gets the plain text symbol. The strings compared here are the same as in
// kindLabel(), so a new kind needs a branch in both.
QString KnowledgeContent::kindSymbol(const std::string &kind) {
    if (kind == "pdf") {
        return QStringLiteral("doc.richtext");
    }
    if (kind == "markdown") {
        return QStringLiteral("doc.plaintext");
    }
    if (kind == "source") {
        return QStringLiteral("chevron.left.forwardslash.chevron.right");
    }
    return QStringLiteral("doc.text");
}

// Falls back to "Text" for an unknown kind, in step with the symbol that kindSymbol() gives it.
QString KnowledgeContent::kindLabel(const std::string &kind) {
    if (kind == "pdf") {
        return tr("PDF");
    }
    if (kind == "markdown") {
        return tr("Markdown");
    }
    if (kind == "source") {
        return tr("Source file");
    }
    return tr("Text");
}

} // namespace zorva::ui
