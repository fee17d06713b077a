/*
 * Shows a conversation as one scrolling column in which only the message rows near the view have
 * widgets. Changes from the controller bring a map of rows, keyed by message id, in line with the
 * messages; an ordered list of entries is then rebuilt to point into that map. Layout alternates
 * between placing entries by measured or estimated heights and building the rows that come near,
 * until the heights agree. Code that alters heights or entries takes an anchor first and passes it
 * to relayout, which keeps the reader's place. Text that is still streaming takes a shorter path
 * that touches a single row.
 */
#include "ZorvaUI/Chat/ChatScreen/Transcript.hpp"

#include "ZorvaDesign/Components/ZorvaButton.hpp"
#include "ZorvaDesign/Components/ZorvaText.hpp"
#include "ZorvaDesign/Motion/ZorvaMotion.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaPersistence/Attachments/AttachmentStore.hpp"
#include "ZorvaUI/App/AppModel.hpp"
#include "ZorvaUI/Chat/ChatController.hpp"
#include "ZorvaUI/Chat/ChatScreen/ContextNotes.hpp"
#include "ZorvaUI/Chat/ChatScreen/TranscriptParts.hpp"
#include "ZorvaUI/Chat/MessageViews/SymbolLabel.hpp"
#include "ZorvaUI/Chat/MessageViews/UserMessageView.hpp"
#include "ZorvaUI/ModelLibrary/Selection/ModelSelection.hpp"
#include "ZorvaUI/Shared/RunnerScope.hpp"

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace zorva::ui {

using persistence::MessageRecord;
using Role = core::PromptMessage::Role;

namespace {

// A first guess of a row's height before it was ever built: its text's lines at the font size.
int estimate(const MessageRecord &message, int width, double fontSize) {
    const std::string &text = message.completion.text;
    if (message.role == Role::tool) {
        // A tool row is a single line of label, whatever the length of the result: at font size 16
        // it comes to 20.8, rounded up to 21.
        return static_cast<int>(std::ceil(fontSize * 1.3));
    }
    // A character is taken to be half the font size wide, with at least 8 to a line. At width 640
    // and size 16 that is 80 per line, so an answer of 400 bytes with 2 line breaks gives 5 + 2 =
    // 7 lines and 7 * 16 * 1.4 + 80 = 236 pixels. Bytes are counted, not characters, so text
    // outside ASCII is guessed taller.
    const double perLine = std::max(8.0, width / (fontSize * 0.5));
    const double breaks = static_cast<double>(std::count(text.begin(), text.end(), '\n'));
    const double lines = std::ceil(static_cast<double>(text.size()) / perLine) + breaks;
    const double chrome = message.role == Role::assistant ? 80 : 28;
    // Empty text still counts as one line.
    return static_cast<int>(std::max(1.0, lines) * fontSize * 1.4 + chrome);
}

// The load-earlier button, centred in a row as wide as the content.
QWidget *makeLoadEarlier(QWidget *parent, std::function<void()> action) {
    auto *row = new QWidget(parent);
    auto *button = new design::ZorvaButton(QObject::tr("Show earlier messages"),
                                           design::ZorvaSecondaryButtonStyle{true}, row);
    button->setObjectName(QStringLiteral("load-earlier"));
    QObject::connect(button, &QAbstractButton::clicked, row, std::move(action));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(button);
    layout->addStretch();
    return row;
}

} // namespace

// The viewport and scroll bar are replaced before anything is attached to them: the load-earlier
// row is a child of viewport(), and the slider signals below belong to the new bar.
Transcript::Transcript(ChatScreen &screen, QWidget *parent)
    : QAbstractScrollArea(parent)
    , m_screen(screen)
    , m_idle(new QTimer(this))
    , m_jump(new JumpButton(this))
    , m_loadEarlier(nullptr) {
    setObjectName(QStringLiteral("transcript"));
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::StrongFocus);
    setViewport(new TranscriptViewport([this] { return scrollValue(); }));
    setVerticalScrollBar(new TranscriptScrollBar);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    verticalScrollBar()->setSingleStep(40);

    m_idle->setSingleShot(true);
    m_idle->setInterval(scrollIdleMs);
    // Wheel steps and keys have no release event, so a quiet spell ends such a scroll. A drag is
    // ended by sliderReleased instead.
    connect(m_idle, &QTimer::timeout, this, [this] {
        if (!m_draggingBar) {
            endUserScroll();
        }
    });
    QScrollBar *bar = verticalScrollBar();
    connect(bar, &QScrollBar::sliderPressed, this, [this] {
        m_draggingBar = true;
        // A slider held still must not time out, so the timer stops for as long as it is pressed.
        m_idle->stop();
        beginUserScroll();
    });
    connect(bar, &QScrollBar::sliderReleased, this, [this] {
        m_draggingBar = false;
        endUserScroll();
    });
    connect(bar, &QScrollBar::actionTriggered, this, [this](int action) {
        // This catches clicks on the bar's arrows and groove. Calls to setValue do not emit
        // actionTriggered, so scrolling done by the layout is not taken for the user's.
        if (!m_draggingBar && action != QAbstractSlider::SliderMove) {
            userScrollBurst();
        }
    });

    m_loadEarlier = makeLoadEarlier(viewport(), [this] { (void)m_screen.chat().loadEarlier(); });
    connect(m_jump, &QAbstractButton::clicked, this, [this] { m_screen.requestScroll(true); });

    ChatController &chat = m_screen.chat();
    connect(&chat, &ChatController::changed, this, [this](ChatController::Changes changes) {
        using Change = ChatController::Change;
        // One signal can carry several changes, so each branch is tested on its own. Rows come
        // first, so that the live and wait branches find the row of a message that arrived in the
        // same signal.
        if (changes & (Change::messages | Change::attachments | Change::branches |
                       Change::conversation | Change::hasEarlier | Change::unsaved)) {
            syncRows();
        }
        if (changes & Change::banner) {
            // The anchor has to be taken before syncBanner, which rebuilds the entries; fresh
            // entries have no positions until computePositions runs.
            const Anchor kept = anchor();
            syncBanner();
            relayout(kept);
        }
        if (changes & (Change::liveText | Change::liveReasoning | Change::liveStart |
                       Change::isLoadingModel)) {
            refreshLive();
        }
        if (changes & Change::answerWait) {
            showWait();
        }
        if (changes & Change::streamingID) {
            streamingChanged();
        }
    });

    // Seeded before any signal arrives, so a transcript created in the middle of an answer still
    // notices when that answer ends.
    m_streaming = chat.streamingID();
    syncBanner();
    syncNotes();
    // This comes last because it also does the first layout; the two calls before it only prepare
    // entries.
    syncRows();
}

Transcript::~Transcript() = default;

QWidget *Transcript::contextNotes() const {
    // The widget is kept while it has nothing to say, so its existence alone does not mean that
    // notes are shown.
    return m_notes != nullptr && !m_notes->content().isEmpty() ? m_notes : nullptr;
}

int Transcript::contentWidth() const {
    return std::max(1, viewport()->width() - 2 * sideInset);
}

int Transcript::scrollValue() const {
    return verticalScrollBar()->value();
}

int Transcript::distanceFromEnd() const {
    // With content 1000 high, a scroll value of 300 and a view of 600, 100 pixels remain below the
    // view. The bottom inset is part of that distance.
    return m_contentHeight - (scrollValue() + viewport()->height());
}

std::optional<int> Transcript::rowTop(const std::string &messageID) const {
    // Found by its row, so the scan over every entry compares pointers, not identifiers.
    const auto found = m_rows.find(messageID);
    if (found == m_rows.end()) {
        return std::nullopt;
    }
    for (const Entry &entry : m_entries) {
        if (entry.row == &found->second) {
            return entry.y;
        }
    }
    return std::nullopt;
}

std::int64_t Transcript::measuredCount(const std::string &messageID) const {
    const auto found = m_rows.find(messageID);
    return found == m_rows.end() ? 0 : found->second.measured;
}

QWidget *Transcript::rowWidget(const std::string &messageID) const {
    const auto found = m_rows.find(messageID);
    // Null for an unknown message and also for a known one whose row is too far from the view to
    // have a widget.
    return found == m_rows.end() ? nullptr : found->second.widget.data();
}

std::vector<std::string> Transcript::builtRows() const {
    std::vector<std::string> built;
    for (const Entry &entry : m_entries) {
        if (entry.row != nullptr && entry.row->widget) {
            built.push_back(entry.row->id);
        }
    }
    return built;
}

// Collects what a row's look depends on, so that syncRows can compare two inputs to see whether
// the row changed. Live text is left out on purpose of that comparison: it reaches the view
// through refreshLive.
Transcript::RowInput Transcript::inputFor(const MessageRecord &message) const {
    const ChatController &chat = m_screen.chat();
    RowInput input;
    input.message = message;
    if (const auto found = chat.attachments().find(message.id); found != chat.attachments().end()) {
        input.attachments = found->second;
    }
    if (const auto found = chat.branches().find(message.id); found != chat.branches().end()) {
        input.branch = found->second;
    }
    input.streaming = chat.streamingID() == message.id;
    // An answer whose final write failed shows what was shown of it, not the shorter stored text.
    if (const auto &unsaved = chat.unsaved(); unsaved && unsaved->id == message.id) {
        input.message.completion.text = unsaved->text;
        input.message.completion.reasoningSummary = unsaved->reasoning;
        input.unsaved = true;
    }
    if (message.role == Role::assistant) {
        // An answer without a model of its own shows the conversation's model, so a change of that
        // model changes the input of such rows too.
        input.modelName = displayName(m_screen.app().library(),
                                      message.model.value_or(chat.conversation().model));
    }
    return input;
}

// Creates the widget for a row that must already be in m_rows, since at() throws otherwise. The
// widget is returned hidden and without a size; buildVisible measures, places and shows it.
QWidget *Transcript::row(const MessageRecord &message) {
    const ChatController &chat = m_screen.chat();
    Row &row = m_rows.at(message.id);
    const RowInput &input = row.input;
    switch (message.role) {
    case Role::user: {
        AttachmentImages images;
        images.imageURL = [store = chat.store()](const persistence::AttachmentRecord &attachment)
            -> std::optional<std::filesystem::path> {
            // A failed lookup becomes an empty result, so no exception passes into the view that
            // asks for the image.
            try {
                return persistence::attachmentFileURL(*store, attachment.sha256);
            } catch (...) {
                return std::nullopt;
            }
        };
        images.jobs = &m_screen.app().jobs();
        return new UserMessageView({message, input.attachments, input.branch}, m_screen.actions(),
                                   std::move(images), m_screen.state().fontSize, viewport());
    }
    case Role::assistant: {
        AssistantMessageView::Input values;
        values.message = message;
        values.isStreaming = input.streaming;
        values.modelName = input.modelName;
        values.branch = input.branch;
        values.unsaved = input.unsaved;
        // A streaming row starts from the controller's live values, so a widget built halfway
        // through an answer shows all that has arrived so far. The model and server names are
        // known only once liveStart is set.
        if (input.streaming) {
            values.text = chat.liveText();
            values.reasoning = chat.liveReasoning();
            values.isLoadingModel = chat.isLoadingModel();
            values.wait = chat.answerWait();
            if (chat.liveStart()) {
                values.reportedModel = chat.liveStart()->reportedModel;
                values.servedBy = chat.liveStart()->servedBy;
            }
        } else {
            values.text = message.completion.text;
            values.reasoning = message.completion.reasoningSummary;
            values.reportedModel = message.completion.reportedModel;
            values.servedBy = message.completion.servedBy;
        }
        auto *view = new AssistantMessageView(std::move(values), m_screen.actions(),
                                              m_screen.markdownEnvironment(), viewport());
        // The view state is kept in the row because widgets are dropped when they scroll far away.
        // It is restored before the signal is connected, so restoring it is not reported back.
        view->setViewState(row.viewState);
        // The handlers keep the id and look the row up again, because the row may have been erased
        // while its view still awaits deletion.
        const std::string id = message.id;
        connect(view, &AssistantMessageView::viewStateChanged, this,
                [this, id](AssistantMessageView::ViewState state) {
                    if (const auto found = m_rows.find(id); found != m_rows.end()) {
                        found->second.viewState = state;
                    }
                });
        connect(view, &AssistantMessageView::heightChanged, this, [this, id] {
            if (const auto found = m_rows.find(id); found != m_rows.end()) {
                // The order matters: the anchor reads the old positions, remeasure replaces the
                // row's height, and relayout then moves everything to match. m_changedRow is set
                // just for that layout, so that a scroll in it can paint this row first.
                const Anchor kept = anchor();
                remeasure(found->second);
                m_changedRow = found->second.widget;
                relayout(kept);
                m_changedRow = nullptr;
            }
        });
        return view;
    }
    case Role::tool:
        break;
    }
    const QString tool = message.toolName && !message.toolName->empty()
                             ? QString::fromStdString(*message.toolName)
                             : QStringLiteral("tool");
    auto *label = new SymbolLabel(QStringLiteral("wrench.and.screwdriver"),
                                  tr("Tool result: %1").arg(tool), design::ZorvaFont::footnote(),
                                  design::ZorvaColor::textSecondary, viewport());
    label->setObjectName(QStringLiteral("tool-result"));
    return label;
}

// Brings the rows in line with the controller's messages. New rows get only their input here and a
// widget later from buildVisible; unchanged rows are skipped, and changed ones are updated in
// place or lose their widget.
void Transcript::syncRows() {
    // Taken before any row is erased, since the anchor reads row ids through the old entries.
    const Anchor kept = anchor();
    const ChatController &chat = m_screen.chat();
    std::unordered_set<std::string> shown;
    shown.reserve(chat.messages().size());
    for (const MessageRecord &message : chat.messages()) {
        shown.insert(message.id);
        RowInput input = inputFor(message);
        auto [it, added] = m_rows.try_emplace(message.id);
        Row &row = it->second;
        if (added) {
            row.id = message.id;
            row.input = std::move(input);
            continue;
        }
        if (row.input == input) {
            continue;
        }
        const bool sameRole = row.input.message.role == input.message.role;
        row.input = std::move(input);
        // A height kept from the old content would make buildVisible skip measuring at this width.
        row.forgetHeights();
        if (row.widget) {
            // A finished answer updates its view in place. A row that is streaming, has changed
            // role or is a tool result falls to the last branch, and row() builds it anew if it is
            // near. The casts rely on the role being unchanged, as row() picks the widget's class
            // by role.
            if (sameRole && message.role == Role::assistant && !row.input.streaming) {
                auto *view = static_cast<AssistantMessageView *>(row.widget.data());
                const MessageRecord &shownMessage = row.input.message;
                // Starts from the view's current input and replaces the parts that can differ,
                // clearing the streaming, loading and wait values so that a finished answer stops
                // showing them.
                AssistantMessageView::Input values = view->input();
                values.message = shownMessage;
                values.isStreaming = false;
                values.isLoadingModel = false;
                values.wait.reset();
                values.text = shownMessage.completion.text;
                values.reasoning = shownMessage.completion.reasoningSummary;
                values.reportedModel = shownMessage.completion.reportedModel;
                values.servedBy = shownMessage.completion.servedBy;
                values.unsaved = row.input.unsaved;
                values.modelName = row.input.modelName;
                values.branch = row.input.branch;
                view->setInput(std::move(values));
            } else if (sameRole && message.role == Role::user) {
                static_cast<UserMessageView *>(row.widget.data())
                    ->setMessage({message, row.input.attachments, row.input.branch});
            } else {
                dropWidget(row);
            }
        }
    }
    for (auto it = m_rows.begin(); it != m_rows.end();) {
        if (shown.contains(it->first)) {
            ++it;
            continue;
        }
        // The widget belongs to the viewport, not to the row, so erasing the row alone would leave
        // it on screen.
        dropWidget(it->second);
        it = m_rows.erase(it);
    }
    // The empty state is settled before the entries are rebuilt, because they include it. The
    // rebuild must follow the erasing above, as the old entries may still point at erased rows.
    syncEmpty();
    rebuildEntries();
    relayout(kept);
}

// Takes the widget away but leaves the row's heights and view state, so the row keeps its place
// and comes back as it was. Deletion is deferred because the call may come from within one of the
// widget's own signals.
void Transcript::dropWidget(Row &row) {
    if (QWidget *widget = row.widget) {
        row.widget = nullptr;
        widget->hide();
        widget->deleteLater();
    }
}

void Transcript::syncEmpty() {
    const bool empty = m_screen.chat().messages().empty();
    if (empty && m_empty == nullptr) {
        m_empty = new EmptyState(m_screen, viewport());
        m_empty->setObjectName(QStringLiteral("chat-empty-state"));
        m_empty->show();
    } else if (!empty && m_empty != nullptr) {
        m_empty->hide();
        m_empty->deleteLater();
        m_empty = nullptr;
    }
}

// Replaces the banner outright, also when one error follows another. It only rebuilds the entries;
// laying out again is left to the caller.
void Transcript::syncBanner() {
    if (m_banner != nullptr) {
        m_banner->hide();
        m_banner->deleteLater();
        m_banner = nullptr;
    }
    if (const std::optional<core::ZorvaError> &error = m_screen.chat().banner()) {
        m_banner = makeBanner(*error, m_screen.app(), viewport());
        m_banner->show();
    }
    rebuildEntries();
}

void Transcript::syncNotes() {
    // The notes follow the controller themselves; shown while they have something to say.
    if (m_notes == nullptr) {
        // Created once and then merely shown or hidden. The connection sits inside this check
        // because its handler calls syncNotes again, which would otherwise add another connection
        // each time.
        m_notes = new ContextNotes(m_screen, viewport());
        connect(m_notes, &ContextNotes::contentChanged, this, [this] {
            const Anchor kept = anchor();
            syncNotes();
            relayout(kept);
        });
    }
    m_notes->setVisible(!m_notes->content().isEmpty());
    rebuildEntries();
}

// Lists the column from top to bottom without positions. It must run whenever a row is erased or a
// fixed widget is replaced, because the entries hold plain pointers to both.
void Transcript::rebuildEntries() {
    const ChatController &chat = m_screen.chat();
    m_entries.clear();
    // The 5 covers the entries that are not messages: empty state, load-earlier, banner, notes and
    // bottom.
    m_entries.reserve(chat.messages().size() + 5);
    if (m_empty != nullptr) {
        m_entries.push_back({Kind::empty, nullptr, m_empty});
    }
    // The button is hidden as well as left out, since place() moves only listed widgets and it
    // would stay where it last stood.
    m_loadEarlier->setVisible(chat.hasEarlier());
    if (chat.hasEarlier()) {
        m_entries.push_back({Kind::loadEarlier, nullptr, m_loadEarlier});
    }
    // A message stands once: two entries sharing a row would build and drop its widget in turn.
    std::unordered_set<std::string_view> placed;
    for (const MessageRecord &message : chat.messages()) {
        if (const auto found = m_rows.find(message.id);
            found != m_rows.end() && placed.insert(found->first).second) {
            m_entries.push_back({Kind::message, &found->second, nullptr});
        }
    }
    if (m_banner != nullptr) {
        m_entries.push_back({Kind::banner, nullptr, m_banner});
    }
    if (m_notes != nullptr && !m_notes->content().isEmpty()) {
        m_entries.push_back({Kind::notes, nullptr, m_notes});
    }
    // The bottom marker is always added last, so the list is not empty after the first rebuild and
    // anchor() can use the last entry as the end of the content.
    m_entries.push_back({Kind::bottom, nullptr, nullptr});
    m_tabOrderDirty = true;
}

// Records what the view's bottom edge rests on, in a form that outlasts a change of heights. A
// default Anchor means the end; the cases further down clear atEnd.
Transcript::Anchor Transcript::anchor() const {
    Anchor kept;
    if (m_entries.empty()) {
        return kept;
    }
    const int bottom = scrollValue() + viewport()->height();
    if (bottom >= m_entries.back().y) {
        // With content 1000 high and the view's bottom at 990, fromEnd is 10. If the content grows
        // to 1100, targetFor puts the bottom at 1090, so a reader at the end stays there.
        kept.fromEnd = std::max(0, m_contentHeight - bottom);
        return kept;
    }
    // The last row whose top is above the view's bottom edge.
    const auto after = std::upper_bound(m_entries.begin(), m_entries.end(), bottom,
                                        [](int y, const Entry &e) { return y < e.y; });
    // Steps back over fixed entries to a message row. If the bottom edge is at 900 and the row
    // starts at 820, the offset is 80; should rows above push it to 1020, a view of 600 scrolls to
    // 1020 + 80 - 600 = 500. The search needs the entries ordered by y, as computePositions leaves
    // them.
    for (auto it = std::make_reverse_iterator(after); it != m_entries.rend(); ++it) {
        if (it->row != nullptr) {
            kept.atEnd = false;
            kept.row = it->row->id;
            kept.offset = bottom - it->y;
            return kept;
        }
    }
    // No message starts above the bottom edge, so the offset counts from the top of the content
    // and targetFor returns the present scroll value.
    kept.atEnd = false;
    kept.offset = bottom;
    return kept;
}

int Transcript::heightOf(Row &row, int width) const {
    if (const int *measured = row.heights.find(width)) {
        return *measured;
    }
    // The estimate is kept for one width at a time, so repeated passes at that width do not scan
    // the text again.
    if (row.guess.first != width) {
        row.guess = {width, estimate(row.input.message, width, m_screen.state().fontSize)};
    }
    return row.guess.second;
}

void Transcript::remeasure(Row &row) {
    // Measured at once: an estimate in between would move the scroll range, and each move
    // of the view repaints every row in it.
    row.forgetHeights();
    // A row without a widget just loses its old heights and goes by an estimate until buildVisible
    // builds it.
    if (row.widget) {
        const int width = contentWidth();
        row.heights.insert(width, heightOf(*row.widget, width));
        ++row.measured;
    }
}

int Transcript::heightOf(const QWidget &fixed, int width) {
    return fixed.hasHeightForWidth() ? fixed.heightForWidth(width) : fixed.sizeHint().height();
}

// Stacks the entries downward from the top inset, with spacing only between neighbours. Rows not
// yet measured at this width count with an estimate, so the positions may shift after
// buildVisible.
void Transcript::computePositions() {
    const int width = contentWidth();
    int y = topInset;
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        Entry &entry = m_entries[i];
        if (i > 0) {
            y += spacing;
        }
        entry.y = y;
        switch (entry.kind) {
        case Kind::message:
            entry.height = heightOf(*entry.row, width);
            break;
        case Kind::bottom:
            entry.height = 1;
            break;
        default:
            // The remaining kinds are listed with a widget in rebuildEntries, so fixed is not null
            // here.
            entry.height = heightOf(*entry.fixed, width);
            break;
        }
        y += entry.height;
    }
    m_contentHeight = y + bottomInset;
}

// Turns an anchor back into a scroll value using the current positions. The result can be negative
// or past the end, so relayout clamps it.
int Transcript::targetFor(const Anchor &kept) const {
    const int viewHeight = viewport()->height();
    if (kept.atEnd) {
        return m_contentHeight - kept.fromEnd - viewHeight;
    }
    if (!kept.row.empty()) {
        if (const std::optional<int> top = rowTop(kept.row)) {
            return *top + kept.offset - viewHeight;
        }
    }
    return kept.offset - viewHeight;
}

void Transcript::relayout() {
    relayout(anchor());
}

void Transcript::relayout(const Anchor &kept) {
    // Setting the bar's range or value calls scrollContentsBy, and a view can report a new height
    // while it is being built. The guard keeps either from starting a second layout inside this
    // one.
    if (m_layingOut) {
        return;
    }
    m_layingOut = true;
    QScrollBar *bar = verticalScrollBar();
    // Each pass may build rows whose real heights differ from the estimates, which moves the
    // others and may bring new ones near. It stops when a pass changes nothing, and after four at
    // the latest.
    for (int pass = 0; pass < 4; ++pass) {
        computePositions();
        const int viewHeight = viewport()->height();
        bar->setPageStep(std::max(1, viewHeight));
        // The range has to be set before the value, because the bar clamps its value to the range
        // it has.
        bar->setRange(0, std::max(0, m_contentHeight - viewHeight));
        const int target = std::clamp(targetFor(kept), 0, bar->maximum());
        if (target != bar->value()) {
            paintChangedRow();
        }
        bar->setValue(target);
        if (!buildVisible()) {
            break;
        }
    }
    place();
    m_layingOut = false;
    // Runs once the positions are final and the guard is down, because it may change the screen's
    // state.
    updateAtBottom();
}

// Gives widgets to the rows near the view and takes them from the rest. Returns true when a
// measured height differs from the one the positions were computed with, which asks relayout for
// another pass.
bool Transcript::buildVisible() {
    const int width = contentWidth();
    const int viewHeight = viewport()->height();
    // The band reaches one view height beyond each edge: at scroll value 1000 and height 600 it
    // runs from 400 to 2200. Rows are thus ready before they scroll into sight.
    const int top = scrollValue() - viewHeight;
    const int bottom = scrollValue() + 2 * viewHeight;
    bool moved = false;
    for (Entry &entry : m_entries) {
        if (entry.row == nullptr) {
            continue;
        }
        Row &row = *entry.row;
        const bool near = entry.y + entry.height >= top && entry.y <= bottom;
        if (!near) {
            if (row.widget) {
                dropWidget(row);
            }
            continue;
        }
        const bool built = !row.widget;
        if (built) {
            row.widget = this->row(row.input.message);
            m_tabOrderDirty = true;
        }
        int height = entry.height;
        // A row built again at a width it was measured at keeps that height, so scrolling back to
        // it costs no new measurement.
        if (row.heights.find(width) == nullptr) {
            height = heightOf(*row.widget, width);
            ++row.measured;
            row.heights.insert(width, height);
            if (height != entry.height) {
                // The entry keeps its old height here; the next computePositions reads the new one
                // from the row.
                moved = true;
            }
        }
        if (built) {
            // Measured and sized before it shows, so its parts are laid out once, at this width.
            row.widget->setGeometry(sideInset, entry.y - scrollValue(), width, height);
            row.widget->show();
        }
    }
    return moved;
}

// Moves the widgets from content to viewport coordinates: an entry at 1200 with a scroll value of
// 1000 sits at 200. Geometry is set only where it differs, as scrolling has often moved the widget
// there already.
void Transcript::place() {
    const int width = contentWidth();
    const int offset = scrollValue();
    QWidget *previous = nullptr;
    for (const Entry &entry : m_entries) {
        QWidget *widget = entry.row != nullptr ? entry.row->widget.data() : entry.fixed;
        if (widget == nullptr) {
            continue;
        }
        const QRect target(sideInset, entry.y - offset, width, entry.height);
        if (widget->geometry() != target) {
            widget->setGeometry(target);
        }
        if (m_tabOrderDirty && previous != nullptr) {
            // Widgets are created in the order they come near, so the tab order is chained again
            // to follow the column, ending at the jump button.
            setTabOrder(previous, widget);
        }
        previous = widget;
    }
    if (m_tabOrderDirty && previous != nullptr) {
        setTabOrder(previous, m_jump);
    }
    m_tabOrderDirty = false;
    const QRect view = viewport()->geometry();
    // QRect::right() and bottom() name the last pixel, so 1 is added to reach the edge: for a view
    // 400 wide, 399 + 1. The button is a child of this widget, not of the viewport, so scrolling
    // the viewport does not carry it along.
    m_jump->move(view.right() + 1 - 10 - JumpButton::side,
                 view.bottom() + 1 - 6 - JumpButton::side);
    // Raised only while under the rows: raising repaints it and every row beneath it.
    if (const QObjectList &order = children(); order.indexOf(m_jump) < order.indexOf(viewport())) {
        m_jump->raise();
    }
}

// Changes the state only when the answer flips, not on every scroll step. It leaves follow alone,
// which is for the user's own scrolling to decide.
void Transcript::updateAtBottom() {
    const bool atBottom = distanceFromEnd() <= atBottomThreshold;
    if (atBottom != m_screen.state().atBottom) {
        m_screen.change([atBottom](ChatScreen::State &s) { s.atBottom = atBottom; });
    }
}

void Transcript::scrollContentsBy(int dx, int dy) {
    (void)dx;
    // Shifts the viewport's pixels together with its child widgets; relayout then builds the rows
    // that have come near and drops those left behind. A layout in progress does that itself.
    viewport()->scroll(0, dy);
    if (!m_layingOut) {
        relayout();
    }
}

void Transcript::resizeEvent(QResizeEvent *event) {
    // The entries still have their positions from the old width here; relayout then takes heights
    // for the new one.
    const Anchor kept = anchor();
    QAbstractScrollArea::resizeEvent(event);
    relayout(kept);
}

void Transcript::changeEvent(QEvent *event) {
    QAbstractScrollArea::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        viewport()->update();
    }
}

void Transcript::render(const ChatScreen::State &old) {
    const ChatScreen::State &now = m_screen.state();
    // The font size affects each height and each widget, so both go. The view states stay in the
    // rows, and relayout builds the near rows again.
    if (now.fontSize != old.fontSize) {
        const Anchor kept = anchor();
        for (auto &[id, row] : m_rows) {
            row.forgetHeights();
            dropWidget(row);
        }
        relayout(kept);
    }
    if (now.atBottom != old.atBottom) {
        m_jump->present(!now.atBottom, now.reduceMotion);
    }
    // The tick is a counter, so a second request to scroll counts even when nothing else in the
    // state differs.
    if (now.scrollTick != old.scrollTick) {
        scrollToEnd(now.scrollAnimated);
    }
}

int Transcript::endTarget() const {
    // The bottom anchor's bottom edge at the view's bottom edge.
    const int target = m_contentHeight - bottomInset - viewport()->height();
    return std::clamp(target, 0, verticalScrollBar()->maximum());
}

void Transcript::scrollToEnd(bool animated) {
    if (m_scrollAnimation != nullptr) {
        // Stopping an animation midway does not emit finished, so it is deleted here rather than
        // by the handler below.
        m_scrollAnimation->stop();
        m_scrollAnimation->deleteLater();
        m_scrollAnimation = nullptr;
    }
    if (!animated) {
        setScroll(endTarget());
        return;
    }
    m_scrollAnimation =
        new design::MotionAnimation(design::ZorvaMotion::resolve(design::ZorvaMotion::standard(),
                                                                 m_screen.state().reduceMotion),
                                    this);
    m_scrollAnimation->setStartValue(0.0);
    m_scrollAnimation->setEndValue(1.0);
    const int start = scrollValue();
    connect(m_scrollAnimation, &QVariantAnimation::valueChanged, this,
            [this, start](const QVariant &progress) {
                const double p = progress.toDouble();
                // The end is worked out afresh at each step because the content can grow
                // meanwhile. From 100 towards 500, halfway is 300; if the end has moved to 700 by
                // then, it is 400.
                setScroll(static_cast<int>(std::lround(start + (endTarget() - start) * p)));
            });
    connect(m_scrollAnimation, &QAbstractAnimation::finished, this, [this] {
        setScroll(endTarget());
        if (m_scrollAnimation != nullptr) {
            m_scrollAnimation->deleteLater();
            m_scrollAnimation = nullptr;
        }
    });
    m_scrollAnimation->start();
}

void Transcript::setScroll(int value) {
    const int target = std::clamp(value, 0, verticalScrollBar()->maximum());
    if (target != scrollValue()) {
        paintChangedRow();
    }
    // A new value runs scrollContentsBy and so a layout. An unchanged one does not, which is why
    // updateAtBottom is called separately.
    verticalScrollBar()->setValue(target);
    updateAtBottom();
}

void Transcript::paintChangedRow() {
    // A scroll moves the pixels already drawn only while nothing under them waits to be
    // painted; else it repaints every row. So the changed row paints what of it waits first:
    // only its changed tail, the rest of it is still drawn.
    if (!m_changedRow || !m_changedRow->isVisible()) {
        return;
    }
    // Sending the request directly makes the window paint what is pending now, rather than on its
    // next turn of the event loop.
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(window(), &request);
}

void Transcript::showWait() {
    const ChatController &c = m_screen.chat();
    if (!c.streamingID()) {
        return;
    }
    if (const auto found = m_rows.find(*c.streamingID()); found != m_rows.end()) {
        // The cast gives null when the row has no widget. Nothing is lost then, as row() reads the
        // wait when it builds one.
        if (auto *view = qobject_cast<AssistantMessageView *>(found->second.widget.data())) {
            view->setWait(c.answerWait());
        }
    }
}

void Transcript::refreshLive() {
    const ChatController &chat = m_screen.chat();
    if (!chat.streamingID()) {
        return;
    }
    const auto found = m_rows.find(*chat.streamingID());
    if (found == m_rows.end()) {
        return;
    }
    Row &row = found->second;
    // Set while setLive runs, because the layout it may trigger can scroll and must then paint
    // this row first.
    m_changedRow = row.widget;
    if (auto *view = qobject_cast<AssistantMessageView *>(row.widget.data())) {
        std::optional<std::string> reported;
        std::optional<std::string> servedBy;
        if (chat.liveStart()) {
            reported = chat.liveStart()->reportedModel;
            servedBy = chat.liveStart()->servedBy;
        }
        // Emits heightChanged when the row's height moved, which lays out again.
        view->setLive(chat.liveText(), chat.liveReasoning(), chat.isLoadingModel(),
                      std::move(reported), std::move(servedBy));
    } else {
        // Without a widget there is nothing to measure, so the old heights are cleared and the
        // layout goes by the estimate.
        const Anchor kept = anchor();
        remeasure(row);
        relayout(kept);
    }
    const ChatScreen::State &state = m_screen.state();
    // A view at the end is already held there by its anchor. This covers one that should follow
    // but has fallen behind, and it jumps without animation so that frequent updates do not keep
    // restarting one.
    if (state.follow && !state.atBottom) {
        m_screen.change([](ChatScreen::State &s) {
            s.scrollAnimated = false;
            ++s.scrollTick;
        });
    }
    m_changedRow = nullptr;
}

void Transcript::streamingChanged() {
    const std::optional<std::string> now = m_screen.chat().streamingID();
    // Only a change from some streaming message to none counts as an end; going straight from one
    // message to another does not.
    const bool ended = m_streaming && !now;
    m_streaming = now;
    syncRows();
    if (ended && m_screen.state().follow) {
        // The final scroll waits a moment so that the finished row can settle. With this object as
        // context, the timer does nothing once the transcript is gone.
        QTimer::singleShot(settleDelayMs, this, [this] {
            m_screen.change([](ChatScreen::State &s) {
                s.scrollAnimated = true;
                ++s.scrollTick;
            });
        });
    }
}

void Transcript::beginUserScroll() {
    // The animation is stopped even if a user scroll is already under way, or the two would pull
    // the view in different directions.
    if (m_scrollAnimation != nullptr) {
        m_scrollAnimation->stop();
        m_scrollAnimation->deleteLater();
        m_scrollAnimation = nullptr;
    }
    if (m_userScrolling) {
        return;
    }
    m_userScrolling = true;
    // Follow goes off at the start of a scroll, so arriving text does not pull the reader back
    // down. Further steps of the same scroll return above.
    m_screen.change([](ChatScreen::State &s) { s.follow = false; });
}

// Follow comes back only if the user stopped at the end. It may be reached from the timer, the
// slider or the wheel, so it stops the timer and does nothing when no scroll is open.
void Transcript::endUserScroll() {
    m_idle->stop();
    if (!m_userScrolling) {
        return;
    }
    m_userScrolling = false;
    const bool atBottom = distanceFromEnd() <= atBottomThreshold;
    m_screen.change([atBottom](ChatScreen::State &s) {
        s.atBottom = atBottom;
        s.follow = atBottom;
    });
}

void Transcript::userScrollBurst() {
    beginUserScroll();
    if (!m_draggingBar) {
        // Starting a running timer restarts it, so a run of wheel steps or key presses counts as
        // one scroll that ends after the last of them.
        m_idle->start();
    }
}

bool Transcript::viewportEvent(QEvent *event) {
    if (event->type() == QEvent::Paint) {
        // The viewport paints itself: it is opaque, and what it does not paint keeps whatever
        // the window held there before (the conversation list it was opened over).
        return false;
    }
    if (event->type() == QEvent::Wheel) {
        const auto *wheel = static_cast<QWheelEvent *>(event);
        // A wheel event with a phase counts even with no movement, since touchpads mark the start
        // and end of a gesture that way. Sideways movement without a phase is ignored.
        if (wheel->angleDelta().y() != 0 || wheel->pixelDelta().y() != 0 ||
            wheel->phase() != Qt::NoScrollPhase) {
            userScrollBurst();
        }
        const bool handled = QAbstractScrollArea::viewportEvent(event);
        // Checked after the base class has scrolled, so that the decision about following uses the
        // final position. Wheels that report no phase rely on the idle timer instead.
        if (wheel->phase() == Qt::ScrollEnd) {
            endUserScroll();
        }
        return handled;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void Transcript::keyPressEvent(QKeyEvent *event) {
    switch (event->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_Home:
    case Qt::Key_End:
        // Called before the bar moves, so that follow is already off when the layout runs.
        userScrollBurst();
        break;
    default:
        break;
    }
    switch (event->key()) {
    case Qt::Key_Home:
        // The base class handles the arrow and page keys but not Home and End, so these two drive
        // the bar directly.
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
        return;
    case Qt::Key_End:
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
        return;
    default:
        QAbstractScrollArea::keyPressEvent(event);
    }
}

} // namespace zorva::ui
