/*
 * Shows how the last request fitted the model's context, and what an empty conversation displays
 * in place of its messages. Controller changes are turned into a plain content value, and the
 * notes are rebuilt when that value differs from the one drawn. A click on the summary note does
 * not open a sheet itself: it sets shownSummary in the screen's state, and the state's change
 * signal makes the notes open, replace or close the sheet. The empty state redraws its model line
 * in the same signal-driven way, when the conversation or the custom endpoints change.
 */
#include "ZorvaUI/Chat/ChatScreen/ContextNotes.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaCore/Domain/ProviderKind.hpp"
#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaAccessible.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Identity/OrbitActivity.hpp"
#include "ZorvaDesign/Identity/ZorvaGlyph.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/ChatScreen/ContextSummarySheet.hpp"
#include "ZorvaUI/Chat/MessageViews/SymbolLabel.hpp"
#include "ZorvaUI/ModelLibrary/Endpoints/CustomEndpoints.hpp"
#include "ZorvaUI/ModelLibrary/ModelLibrary.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/AfterFinish.hpp"
#include "ZorvaUI/Shared/ProviderLogo.hpp"
#include "ZorvaUI/Shared/ZorvaSheet.hpp"

#include <QFocusEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

constexpr int minimumButtonHeight = 44;
constexpr int emptyStateTop = 70;
constexpr int emptyStateSpacing = design::pixels(design::ZorvaSpace::s14);
constexpr int destinationInset = design::pixels(design::ZorvaSpace::icon);
constexpr double glyphSide = 84;
constexpr double logoSide = 22;

// Plain digits without group separators: 1200 stays \"1200\".
QString count(std::int64_t value) {
    return QString::number(value);
}

} // namespace

// ---- Content ----

ContextNotesContent ContextNotesContent::of(const ChatController &chat) {
    ContextNotesContent content;
    content.summarizing = chat.isSummarizing();
    // Both fields are set together or not at all, so a summary is never present without a dropped
    // count. A plan that dropped nothing leaves both empty, even if the controller still holds a
    // summary.
    if (chat.lastPlan() && chat.lastPlan()->droppedCount >= 1) {
        content.dropped = chat.lastPlan()->droppedCount;
        content.summary = chat.summaryInUse();
    }
    content.notes = chat.negotiationNotes();
    return content;
}

QString ContextNotesContent::summarizingText() {
    return QObject::tr("Summarising the earlier messages so the conversation still fits…");
}

QString ContextNotesContent::leftOutText(std::int64_t dropped) {
    // The second placeholder touches the word before it, so the singular brings its own leading
    // space and the plural its \"s\". A count of 1 gives \"message was\", 3 gives \"messages
    // were\".
    return QObject::tr("%1 earlier message%2 left out to fit the context window.")
        .arg(count(dropped), dropped == 1 ? QStringLiteral(" was") : QStringLiteral("s were"));
}

QString ContextNotesContent::summarizedText(std::int64_t dropped) {
    // The verb is the same for both numbers here, so the second placeholder is just the plural
    // ending: 1 gives \"message no longer fit\", 12 gives \"messages no longer fit\".
    return QObject::tr("%1 earlier message%2 no longer fit. The model was given a summary "
                       "instead. Read it")
        .arg(count(dropped), dropped == 1 ? QString() : QStringLiteral("s"));
}

// ---- The summary button ----

SummaryNoteButton::SummaryNoteButton(const QString &text, QWidget *parent)
    : QAbstractButton(parent) {
    setText(text);
    setAccessibleName(text);
    design::ZorvaAccessible::setHint(this, tr("Shows the summary the model received"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    // Vertically the size hint is a lower bound, so the layout may make the button taller but not
    // squeeze it below the height sizeHint asks for.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    auto *row = new QVBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto *label = new SymbolLabel(QStringLiteral("text.redaction"), text, ZorvaFont::caption(),
                                  ZorvaColor::textSecondary, this);
    // The label is drawing only: the button takes every click and reads the sentence.
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    design::ZorvaAccessible::mark(label, design::ZorvaAccessible::Kind::hidden);
    row->addWidget(label, 0, Qt::AlignLeft | Qt::AlignVCenter);
}

QSize SummaryNoteButton::sizeHint() const {
    // The base hint comes from the layout around the label, so the button grows with its sentence.
    // The floor applies when that is too low: a hint of 20 becomes 44, one of 60 stays 60.
    const QSize hint = QAbstractButton::sizeHint();
    return {hint.width(), std::max(hint.height(), minimumButtonHeight)};
}

QSize SummaryNoteButton::minimumSizeHint() const {
    // The same floor as in sizeHint; without it a tight layout could shrink the click area below
    // that height.
    const QSize hint = QAbstractButton::minimumSizeHint();
    return {hint.width(), std::max(hint.height(), minimumButtonHeight)};
}

void SummaryNoteButton::paintEvent(QPaintEvent * /*event*/) {
    // Just the focus ring is painted, since the child label draws the sentence. The outline is
    // inset by one pixel on each side so that its stroke is not cut off at the widget's edge.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    design::FocusRing::paint(painter, *this,
                             design::continuousRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1),
                                                           design::ZorvaRadius::sm));
}

void SummaryNoteButton::focusInEvent(QFocusEvent *event) {
    // The ring is given the reason for the focus, which tells keyboard focus from a mouse click.
    design::FocusRing::focusIn(*this, event->reason());
    QAbstractButton::focusInEvent(event);
}

// ---- Context notes ----

ContextNotes::ContextNotes(ChatScreen &screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_column(new QVBoxLayout(this)) {
    setObjectName(QStringLiteral("context-notes"));
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(design::pixels(design::ZorvaSpace::xs));
    ChatController &chat = screen.chat();
    // Takes a fresh snapshot of the controller on each call; render decides whether it differs
    // from what is drawn.
    const auto follow = [this] { render(ContextNotesContent::of(m_screen.chat())); };
    connect(&chat, &ChatController::changed, this, [follow](ChatController::Changes changes) {
        using Change = ChatController::Change;
        // Changes is a set of flags. These four are the parts of the controller that
        // ContextNotesContent::of reads, so a new source there needs its flag added here, or the
        // notes go stale.
        if (changes & (Change::isSummarizing | Change::lastPlan | Change::summaryInUse |
                       Change::negotiationNotes)) {
            follow();
        }
    });
    connect(&screen, &ChatScreen::stateChanged, this, &ContextNotes::syncSheet);
    // The signals report later changes only, so the current content is drawn once by hand. The
    // syncSheet call after it likewise picks up a summary that was already set in the state when
    // the notes were built.
    render(ContextNotesContent::of(chat));
    syncSheet();
}

ContextNotes::~ContextNotes() {
    // The state keeps the summary: a later presenter shows it again.
    if (ZorvaSheet *sheet = m_sheet) {
        // The connection to finished is still alive in the destructor. Emptying m_sheet first
        // makes its handler return at once, which is what keeps shownSummary set.
        m_sheet = nullptr;
        sheet->close();
    }
}

// Rebuilds the rows from scratch when the content has changed. Equal content returns early, so the
// existing widgets, and with them the focus on the summary button, survive signals that change
// nothing visible.
void ContextNotes::render(ContextNotesContent content) {
    // m_drawn lets the first call through. Empty content equals the default m_content, and without
    // the flag the widget would never reach the line that hides it.
    if (m_drawn && content == m_content) {
        return;
    }
    m_drawn = true;
    m_content = std::move(content);
    while (QLayoutItem *item = m_column->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // takeAt gives up the layout item but not its widget, so the two are released
            // separately. The widget is deleted later because one of its own signals may still be
            // running, and hidden now so that the old row does not linger beside the new ones.
            widget->deleteLater();
            widget->hide();
        }
        delete item;
    }
    // This is a plain pointer to a row that is about to be deleted, so it is cleared before the
    // rows are built again.
    m_summaryButton = nullptr;

    if (m_content.summarizing) {
        auto *line = new QWidget(this);
        line->setObjectName(QStringLiteral("context-summarising"));
        auto *row = new QHBoxLayout(line);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(design::pixels(design::ZorvaSpace::sm));
        auto *activity = new design::OrbitActivity(14, line);
        design::ZorvaAccessible::mark(activity, design::ZorvaAccessible::Kind::hidden);
        row->addWidget(activity, 0, Qt::AlignVCenter);
        auto *text = new design::ZorvaText(ContextNotesContent::summarizingText(),
                                           ZorvaFont::caption(), ZorvaColor::textSecondary, line);
        row->addWidget(text, 1, Qt::AlignVCenter);
        // Assistive technology meets the row as one element that reads the sentence; the animation
        // beside it is hidden from it.
        design::ZorvaAccessible::mark(line, design::ZorvaAccessible::Kind::element);
        line->setAccessibleName(ContextNotesContent::summarizingText());
        m_column->addWidget(line);
    }
    // Messages dropped without a summary get a plain line, as there is nothing to open. With a
    // summary the branch below builds the button instead, so the two never appear together.
    if (m_content.dropped && !m_content.summary) {
        auto *line = new SymbolLabel(QStringLiteral("scissors"),
                                     ContextNotesContent::leftOutText(*m_content.dropped),
                                     ZorvaFont::caption(), ZorvaColor::textSecondary, this);
        line->setObjectName(QStringLiteral("context-left-out"));
        m_column->addWidget(line);
    } else if (m_content.dropped) {
        m_summaryButton =
            new SummaryNoteButton(ContextNotesContent::summarizedText(*m_content.dropped), this);
        m_summaryButton->setObjectName(QStringLiteral("context-summary-open"));
        // The summary shown is the one in use when the row was drawn.
        connect(m_summaryButton, &QAbstractButton::clicked, this,
                [this, summary = *m_content.summary] {
                    m_screen.change([&summary](ChatScreen::State &s) { s.shownSummary = summary; });
                });
        m_column->addWidget(m_summaryButton);
    }
    for (const std::string &note : m_content.notes) {
        auto *line = new SymbolLabel(QStringLiteral("info.circle"), QString::fromStdString(note),
                                     ZorvaFont::caption(), ZorvaColor::textSecondary, this);
        line->setObjectName(QStringLiteral("context-note"));
        m_column->addWidget(line);
    }
    // Hiding the widget when there is nothing to show also takes its space out of the parent's
    // layout.
    setVisible(!m_content.isEmpty());
    updateGeometry();
    // Emitted last, when rows and visibility are final, so a listener can measure the widget right
    // away.
    Q_EMIT contentChanged();
}

// Repeats the order and the choices of render from the stored content instead of reading the
// widgets. A row added there has to be added here too.
std::vector<QString> ContextNotes::lines() const {
    std::vector<QString> out;
    if (m_content.summarizing) {
        out.push_back(ContextNotesContent::summarizingText());
    }
    if (m_content.dropped) {
        out.push_back(m_content.summary ? ContextNotesContent::summarizedText(*m_content.dropped)
                                        : ContextNotesContent::leftOutText(*m_content.dropped));
    }
    for (const std::string &note : m_content.notes) {
        out.push_back(QString::fromStdString(note));
    }
    return out;
}

void ContextNotes::syncSheet() {
    const std::optional<core::ContextSummary> &shown = m_screen.state().shownSummary;
    const std::string identity = shown ? ContextSummarySheet::identity(*shown) : std::string();
    // An open sheet is closed when the state is cleared or names a different summary. In the
    // second case the code below goes on to open a new sheet for it.
    if (m_sheet && (!shown || identity != m_sheetIdentity)) {
        ZorvaSheet *sheet = m_sheet;
        // Emptied before close(), so the finished handler does not reset shownSummary. The
        // reference shown points into that state and is still needed below.
        m_sheet = nullptr;
        sheet->close();
    }
    // Past this point a summary is set and no sheet is open. A sheet that already shows the right
    // summary stays as it is, along with its scroll position.
    if (!shown || m_sheet) {
        return;
    }
    AppModel &app = m_screen.app();
    auto *content = new ContextSummarySheet(
        *shown, QString::fromStdString(displayName(app.library(), shown->model)),
        [this] { forget(); });
    // Kept apart from the sheet, so a later state change can be compared with what is on screen
    // without asking the sheet.
    m_sheetIdentity = identity;
    ZorvaSheet *sheet = zorvaSheet(&m_screen, content);
    m_sheet = sheet;
    // Any other way of closing clears the state; a sheet this presenter closed itself writes
    // nothing back.
    connect(sheet, &QDialog::finished, this, [this, sheet] {
        if (m_sheet != sheet) {
            return;
        }
        m_sheet = nullptr;
        m_screen.change([](ChatScreen::State &s) { s.shownSummary.reset(); });
    });
}

void ContextNotes::forget() {
    // The callback captures the screen and the controller rather than this, because the notes may
    // be gone by the time the update finishes. The screen is also the object the wait is tied to.
    ChatScreen *screen = &m_screen;
    ChatController *chat = &m_screen.chat();
    afterFinish(chat->update(
                    [](persistence::ConversationRecord &record) { record.contextSummary.reset(); }),
                *screen, [screen, chat](const std::optional<core::ZorvaError> &failure) {
                    // The store may have refused: only a conversation read back without a summary
                    // closes the sheet.
                    if (failure || chat->conversation().contextSummary) {
                        screen->toast(tr("The summary could not be forgotten. Try again."),
                                      design::Toast::Kind::error);
                        return;
                    }
                    // Clearing the state is enough to close the sheet: the screen's stateChanged
                    // signal runs syncSheet, which finds no summary to show.
                    screen->change([](ChatScreen::State &s) { s.shownSummary.reset(); });
                });
}

// ---- Empty state ----

EmptyState::EmptyState(ChatScreen &screen, QWidget *parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_logoSlot(new QWidget(this))
    , m_model(new design::ZorvaText(QString(), ZorvaFont::subheadline(), ZorvaColor::textSecondary,
                                    this))
    , m_destination(
          new design::ZorvaText(QString(), ZorvaFont::footnote(), ZorvaColor::textTertiary, this)) {
    setObjectName(QStringLiteral("empty-state"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, emptyStateTop, 0, 0);
    column->setSpacing(emptyStateSpacing);
    auto *glyph = new design::ZorvaGlyph(std::nullopt, false, this);
    glyph->setFixedSize(static_cast<int>(glyphSide), static_cast<int>(glyphSide));
    column->addWidget(glyph, 0, Qt::AlignHCenter);
    auto *title = new design::ZorvaText(tr("Ask anything"), ZorvaFont::title(),
                                        ZorvaColor::textPrimary, this);
    title->setObjectName(QStringLiteral("empty-state-title"));
    title->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(title);

    auto *modelLine = new QWidget(this);
    auto *row = new QHBoxLayout(modelLine);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(design::pixels(design::ZorvaSpace::s6));
    auto *slot = new QHBoxLayout(m_logoSlot);
    slot->setContentsMargins(0, 0, 0, 0);
    // The slot and the model text were created as children of the empty state in the initialiser
    // list. They move into modelLine here, so that the row can be centred as one piece.
    m_logoSlot->setParent(modelLine);
    row->addWidget(m_logoSlot, 0, Qt::AlignVCenter);
    m_model->setObjectName(QStringLiteral("empty-state-model"));
    m_model->setMaxLines(1);
    m_model->setParent(modelLine);
    row->addWidget(m_model, 0, Qt::AlignVCenter);
    column->addWidget(modelLine, 0, Qt::AlignHCenter);

    m_destination->setObjectName(QStringLiteral("empty-state-destination"));
    m_destination->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    auto *inset = new QHBoxLayout;
    inset->setContentsMargins(destinationInset, 0, destinationInset, 0);
    inset->addWidget(m_destination);
    column->addLayout(inset);
    // The stretch takes the spare height, so the lines stay at the top instead of spreading over
    // the widget.
    column->addStretch(1);

    // One element for assistive technology, read as the four lines together.
    design::ZorvaAccessible::mark(this, design::ZorvaAccessible::Kind::element);
    connect(&screen.chat(), &ChatController::changed, this,
            [this](ChatController::Changes changes) {
                // Other changes, such as streamed text, do not affect the model line and are
                // skipped.
                if (changes & ChatController::Change::conversation) {
                    showModel();
                }
            });
    // An endpoint's name and whether it has a key appear in the destination text, and both can
    // change while the conversation stays the same.
    connect(&screen.chat().library(), &ModelLibrary::endpointsChanged, this,
            &EmptyState::showModel);
    showModel();
}

QString EmptyState::destination(const ChatController &chat) {
    // The cases are tried from the most specific: a local model, then a named custom endpoint with
    // or without a key, then the provider's own name. The local test has to come first, since the
    // later sentences all say that messages are sent somewhere.
    const core::ProviderKind provider = chat.conversation().model.provider;
    if (core::isLocal(provider)) {
        return tr("This model runs on your %1. Nothing you write here leaves the device.")
            .arg(QString::fromUtf8(core::DeviceName::noun));
    }
    // A custom endpoint is named as the user named it, and needs no key.
    const core::ModelRef &ref = chat.conversation().model;
    if (const auto name = endpointName(chat.library(), ref)) {
        // endpointID is dereferenced without a check, which relies on endpointName having found a
        // name for this reference.
        if (!endpointHasKey(chat.library(), *ref.endpointID)) {
            return tr("Messages in this chat are sent to %1.").arg(QString::fromStdString(*name));
        }
        return tr("Messages in this chat are sent to %1 with your own API key.")
            .arg(QString::fromStdString(*name));
    }
    return tr("Messages in this chat are sent to %1 with your own API key.")
        .arg(QString::fromUtf8(core::displayName(provider)));
}

QString EmptyState::modelName() const {
    return QString::fromStdString(
        displayName(m_screen.app().library(), m_screen.chat().conversation().model));
}

// Refreshes the logo, both texts and the spoken name together, so that they describe the same
// model. It runs once from the constructor and again on each signal connected there.
void EmptyState::showModel() {
    const ChatController &chat = m_screen.chat();
    const core::ModelRef &model = chat.conversation().model;
    const std::optional<core::ModelInfo> described = info(chat.library(), model);
    // The logo is replaced, not updated. Deleting the old one also takes it out of the slot's
    // layout, and on the first call m_logo is null, which delete accepts.
    delete m_logo;
    m_logo =
        new ProviderLogo(model, described ? described->vendor : std::nullopt, logoSide, m_logoSlot);
    m_logo->setObjectName(QStringLiteral("empty-state-logo"));
    m_logoSlot->layout()->addWidget(m_logo);
    m_model->setText(modelName());
    m_destination->setText(destination(chat));
    // Built from the two labels, so it has to follow the setText calls above; earlier it would
    // read out the previous model.
    setAccessibleName(tr("Ask anything") + QStringLiteral(". ") + m_model->text() +
                      QStringLiteral(". ") + m_destination->text());
}

} // namespace zorva::ui
