#pragma once

#include "ZorvaDesign/Caches/BoundedCache.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaPersistence/Messages/BranchPosition.hpp"
#include "ZorvaPersistence/Records/AttachmentRecord.hpp"
#include "ZorvaPersistence/Records/MessageRecord.hpp"
#include "ZorvaUI/Chat/ChatScreen/ChatScreen.hpp"
#include "ZorvaUI/Chat/MessageViews/AssistantMessageView.hpp"

#include <QAbstractScrollArea>
#include <QPointer>

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

class QTimer;

namespace zorva::design {
class MotionAnimation;
} // namespace zorva::design

namespace zorva::ui {

class ContextNotes;
class JumpButton;

// The scrolling upper part of the chat screen: one row per message of the controller's window,
// load-earlier above them, the banner and context notes below, the empty state without
// messages, and the jump button while the end is out of view. It reads and writes the screen's
// state (atBottom, follow, the scroll requests) and keeps only what it shows.
//
// Virtualised: only the rows in view plus a margin of one view height are widgets; the others
// are heights cached per message and width (estimated until first built). The point at the
// view's bottom edge stays put when content changes: the end while the end is in view, else the
// row there. Streaming refreshes only the streaming row; the rows above it move by a blit.
//
// The user's own scrolling starts with a wheel or touchpad event, a scroll bar press or a
// scrolling key, and ends with the scroll bar's release, a wheel's end phase, or once events
// have paused for `scrollIdleMs`.
class Transcript final : public QAbstractScrollArea {
    Q_OBJECT

public:
    // The end counts as in view with at most this much content below the visible rectangle.
    static constexpr int atBottomThreshold = 48;
    // The wait after an answer finished before the last, animated scroll.
    static constexpr int settleDelayMs = 120;
    // The pause that ends a burst of wheel, touchpad or key scrolling.
    static constexpr int scrollIdleMs = 160;
    static constexpr int spacing = 22;
    static constexpr int sideInset = design::pixels(design::ZorvaSpace::lg);
    static constexpr int topInset = design::pixels(design::ZorvaSpace::s14);
    static constexpr int bottomInset = design::pixels(design::ZorvaSpace::s10);

    Transcript(ChatScreen &screen, QWidget *parent = nullptr);
    ~Transcript() override;

    // Follows the screen's state: its scroll requests, font size and at-bottom flag.
    void render(const ChatScreen::State &old);

    // ---- What shows ----
    // The live widget of a message's row; null when the row is out of the built window.
    [[nodiscard]] QWidget *rowWidget(const std::string &messageID) const;
    // The messages whose rows are widgets now, in order.
    [[nodiscard]] std::vector<std::string> builtRows() const;
    [[nodiscard]] JumpButton *jumpButton() const { return m_jump; }
    [[nodiscard]] QWidget *loadEarlierButton() const { return m_loadEarlier; }
    [[nodiscard]] QWidget *banner() const { return m_banner; }
    [[nodiscard]] QWidget *emptyState() const { return m_empty; }
    [[nodiscard]] QWidget *contextNotes() const;
    // The content's height and how much of it lies below the visible rectangle.
    [[nodiscard]] int contentHeight() const { return m_contentHeight; }
    [[nodiscard]] int distanceFromEnd() const;
    // The content y of a message row's top; absent when the message is not shown.
    [[nodiscard]] std::optional<int> rowTop(const std::string &messageID) const;
    // Whether the user is scrolling now.
    [[nodiscard]] bool userScrolling() const { return m_userScrolling; }
    // How often a message's row was measured since the transcript was made.
    [[nodiscard]] std::int64_t measuredCount(const std::string &messageID) const;

    // The row of one message by its role; the transcript builds them through this.
    QWidget *row(const persistence::MessageRecord &message);

protected:
    void scrollContentsBy(int dx, int dy) override;
    void resizeEvent(QResizeEvent *event) override;
    bool viewportEvent(QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // What a row was built from; a change rebuilds it and forgets its heights.
    struct RowInput {
        persistence::MessageRecord message;
        std::vector<persistence::AttachmentRecord> attachments;
        std::optional<persistence::BranchPosition> branch;
        bool streaming = false;
        std::string modelName;
        // The message carries the text shown of an answer whose final write failed.
        bool unsaved = false;
        friend bool operator==(const RowInput &, const RowInput &) = default;
    };
    struct Row {
        std::string id;
        RowInput input;
        // Height per width, for the last few widths.
        design::BoundedCache<int, int> heights{4};
        // The estimate while unmeasured, for one width: the layout sums every row each time.
        std::pair<int, int> guess{-1, 0};
        QPointer<QWidget> widget;
        AssistantMessageView::ViewState viewState;
        std::int64_t measured = 0;

        // Its measured heights and its estimate.
        void forgetHeights() {
            heights.clear();
            guess = {-1, 0};
        }
    };
    enum class Kind { empty, loadEarlier, message, banner, notes, bottom };
    struct Entry {
        Kind kind = Kind::message;
        Row *row = nullptr;
        // The widget of every entry but a message and the bottom anchor.
        QWidget *fixed = nullptr;
        int y = 0;
        int height = 0;
    };
    // Where the view's bottom edge sits: `fromEnd` above the end, or `offset` below the top of
    // a row (of the content's top without one).
    struct Anchor {
        bool atEnd = true;
        int fromEnd = 0;
        std::string row;
        int offset = 0;
    };

    [[nodiscard]] int contentWidth() const;
    [[nodiscard]] int scrollValue() const;
    [[nodiscard]] RowInput inputFor(const persistence::MessageRecord &message) const;
    // The controller's values changed: drops rows that went, updates or forgets those that
    // changed, lays out again keeping the anchor.
    void syncRows();
    void syncBanner();
    void syncNotes();
    void syncEmpty();
    void rebuildEntries();
    static void dropWidget(Row &row);
    [[nodiscard]] Anchor anchor() const;
    [[nodiscard]] int targetFor(const Anchor &kept) const;
    [[nodiscard]] int heightOf(Row &row, int width) const;
    [[nodiscard]] static int heightOf(const QWidget &fixed, int width);
    // The row's own content changed: forgets its heights and measures its widget again.
    void remeasure(Row &row);
    void computePositions();
    // Lays out the entries, builds the rows near the view, drops the others, keeping `kept`.
    void relayout();
    void relayout(const Anchor &kept);
    // Builds the rows near the view; true when a measured height differed from its guess.
    bool buildVisible();
    void place();
    void setScroll(int value);
    void paintChangedRow();
    void updateAtBottom();
    // The live refresh of the streaming row.
    void refreshLive();
    // The streaming answer's row shows its pause before the next attempt.
    void showWait();
    void streamingChanged();
    void scrollToEnd(bool animated);
    [[nodiscard]] int endTarget() const;
    void beginUserScroll();
    void endUserScroll();
    // A wheel, touchpad or key burst: begins, and ends once it pauses.
    void userScrollBurst();

    ChatScreen &m_screen;
    std::unordered_map<std::string, Row> m_rows;
    std::vector<Entry> m_entries;
    int m_contentHeight = 0;
    std::optional<std::string> m_streaming;
    bool m_layingOut = false;
    bool m_userScrolling = false;
    bool m_draggingBar = false;
    bool m_tabOrderDirty = true;
    // The row whose own change asked for the layout under way.
    QPointer<QWidget> m_changedRow;
    QTimer *m_idle;
    JumpButton *m_jump;
    QWidget *m_loadEarlier;
    QWidget *m_banner = nullptr;
    QWidget *m_empty = nullptr;
    ContextNotes *m_notes = nullptr;
    design::MotionAnimation *m_scrollAnimation = nullptr;
};

} // namespace zorva::ui
