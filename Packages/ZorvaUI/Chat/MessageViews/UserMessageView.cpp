/*
 * Shows a user's message as a right-aligned stack of attachments, text bubble and version
 * switcher, with an edit button beside it that appears on hover or focus. Each new input makes
 * build delete and recreate the parts, then measure them through the base class, which calls back
 * into layoutParts. Hover events and the application's focus changes meet in refreshEdit, which
 * alone decides whether the button normally shows. Buttons, menu and accessible actions all end in
 * the callbacks of m_actions, each tested before its call.
 */
#include "ZorvaUI/Chat/MessageViews/UserMessageView.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/SymbolButton.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Chat/MessageViews/BranchSwitcher.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageText.hpp"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>
#include <array>

namespace zorva::ui {
namespace {

QString userText(const char *text) {
    return QCoreApplication::translate("zorva::ui::UserMessageView", text);
}

constexpr int bubbleInsetX = design::pixels(design::ZorvaSpace::s14);
constexpr int bubbleInsetY = design::pixels(design::ZorvaSpace::s10);

// The tinted rounded bubble around the message text, as wide as the text needs.
class Bubble final : public QWidget {
public:
    Bubble(const QString &text, double fontSize, QWidget *parent)
        : QWidget(parent) {
        m_text = new MessageText(text, design::ZorvaFont::system(fontSize, QFont::Normal),
                                 design::ZorvaColor::textPrimary, this);
    }

    [[nodiscard]] MessageText *text() const { return m_text; }

    // The ideal width is the text's plus both insets and one pixel: with insets of 14, text 100
    // wide asks for 129. The height is taken at that same width.
    [[nodiscard]] QSize sizeHint() const override {
        return {m_text->idealWidth() + 2 * bubbleInsetX + 1, heightForWidth(idealWidth())};
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override {
        // The text never measures at less than one pixel, even in a bubble narrower than its
        // insets.
        return m_text->heightForWidth(std::max(1, width - 2 * bubbleInsetX)) + 2 * bubbleInsetY;
    }

protected:
    void resizeEvent(QResizeEvent * /*event*/) override {
        m_text->setGeometry(bubbleInsetX, bubbleInsetY, width() - 2 * bubbleInsetX,
                            height() - 2 * bubbleInsetY);
    }
    void paintEvent(QPaintEvent * /*event*/) override {
        QPainter painter(this);
        const auto scheme = design::ZorvaAppearance::of(this).colorScheme();
        design::paintContinuousRect(painter, QRectF(rect()), design::ZorvaRadius::bubble,
                                    design::ZorvaColor::accentSoft.resolve(scheme),
                                    design::ZorvaColor::violet.resolve(scheme, 0.22));
    }

private:
    [[nodiscard]] int idealWidth() const { return m_text->idealWidth() + 2 * bubbleInsetX + 1; }

    MessageText *m_text;
};

} // namespace

UserMessageView::UserMessageView(Input input, MessageActions actions, AttachmentImages images,
                                 double fontSize, QWidget *parent)
    : MessageRow(parent)
    , m_input(std::move(input))
    , m_actions(std::move(actions))
    , m_images(std::move(images))
    , m_fontSize(fontSize) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // The signal covers the whole application, so the row also learns when focus moves between its
    // own controls, which sends the row itself no focus event.
    m_focusWatch = connect(qApp, &QApplication::focusChanged, this, [this] { refreshEdit(); });
    build();
}

// Focus leaving a row that is going away must not reach the part of it already gone.
UserMessageView::~UserMessageView() {
    disconnect(m_focusWatch);
}

void UserMessageView::setMessage(Input input) {
    // Equal input keeps the parts as they are, and with them any selection in the text.
    if (input == m_input) {
        return;
    }
    m_input = std::move(input);
    build();
}

void UserMessageView::build() {
    // The name must be read before the deletions, which take the focused control with them.
    const QString focused = focusedControl();
    delete m_strip;
    // The bubble owns the message text, so m_text is only cleared below, not deleted.
    delete m_bubble;
    delete m_switcher;
    delete m_edit;
    m_strip = nullptr;
    m_bubble = nullptr;
    m_text = nullptr;
    m_switcher = nullptr;
    m_edit = nullptr;
    if (!m_input.attachments.empty()) {
        m_strip = new AttachmentStrip(m_input.attachments, m_images, this);
        m_strip->show();
    }
    if (!m_input.message.completion.text.empty()) {
        auto *bubble =
            new Bubble(QString::fromStdString(m_input.message.completion.text), m_fontSize, this);
        m_bubble = bubble;
        m_text = bubble->text();
        // A child added to a row already on screen stays hidden until shown, and the stack skips
        // hidden parts.
        m_bubble->show();
    }
    if (m_input.branch && m_input.branch->count >= 2) {
        m_switcher = new BranchSwitcher(
            *m_input.branch,
            [this](int step) {
                if (m_actions.branch) {
                    m_actions.branch(m_input.message.id, step);
                }
            },
            this);
        m_switcher->show();
    }
    // The button is placed beside the bubble or the strip, so it exists only if one of them does;
    // layoutParts relies on this.
    if (m_bubble != nullptr || m_strip != nullptr) {
        m_edit = new design::SymbolButton(QStringLiteral("pencil"), userText("Edit and resend"), 14,
                                          design::ZorvaColor::textTertiary, this);
        m_edit->setProperty(controlProperty, QStringLiteral("user-edit"));
        connect(m_edit, &QAbstractButton::clicked, this, [this] { edit(); });
    }
    // Tab goes through the row first, then its edit button, then its switcher.
    QWidget *previous = this;
    const std::array<QWidget *, 3> chain{
        m_edit, m_switcher != nullptr ? m_switcher->previousButton() : nullptr,
        m_switcher != nullptr ? m_switcher->nextButton() : nullptr};
    for (QWidget *next : chain) {
        if (next != nullptr) {
            setTabOrder(previous, next);
            previous = next;
        }
    }
    refreshEdit();
    // The old button took the focus with it, so refreshEdit may just have hidden the new one. It
    // is shown again here because restoreFocus passes over hidden controls and would focus the row
    // instead.
    if (m_edit != nullptr && focused == m_edit->property(controlProperty).toString()) {
        m_edit->show();
    }
    remeasure();
    restoreFocus(focused);
    announceLabel();
}

void UserMessageView::edit() const {
    if (m_actions.edit) {
        m_actions.edit(m_input.message);
    }
}

void UserMessageView::refreshEdit() {
    if (m_edit == nullptr) {
        return;
    }
    // Selected: the row with keyboard focus (its ring shows), or a control inside it.
    const QWidget *focused = QApplication::focusWidget();
    const bool selected =
        focused != nullptr && ((focused == this && design::FocusRing::shows(*this)) ||
                               (focused != this && isAncestorOf(focused)));
    // Only the visibility changes; the button is outside the stack, so the row's height stays the
    // same.
    m_edit->setVisible(m_hovered || selected);
}

bool UserMessageView::event(QEvent *event) {
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        m_hovered = event->type() == QEvent::Enter;
        refreshEdit();
    }
    // The base class must still see the event, as it handles the layout requests of the parts.
    return MessageRow::event(event);
}

QString UserMessageView::accessibleLabel() const {
    return userText("You: ") + QString::fromStdString(m_input.message.completion.text);
}

std::vector<MessageRow::NamedAction> UserMessageView::namedActions() const {
    return {
        {userText("Edit and resend"), [this] { edit(); }},
        {userText("Copy"),
         [this] {
             if (m_actions.copy) {
                 m_actions.copy(m_input.message.completion.text);
             }
         }},
    };
}

std::vector<MessageRow::MenuItem> UserMessageView::menuItems() const {
    // The menu belongs to the bubble: a message without text has none.
    if (m_bubble == nullptr) {
        return {};
    }
    // Bookmark and delete keep the id from the time the menu was built, so they act on that
    // message even if setMessage replaces it while the menu is open. Copy and edit read the
    // current input when chosen.
    const std::string id = m_input.message.id;
    const bool bookmarked = m_input.message.bookmarked;
    return {
        {userText("Copy"), QStringLiteral("doc.on.doc"),
         [this] {
             if (m_actions.copy) {
                 m_actions.copy(m_input.message.completion.text);
             }
         }},
        {userText("Edit and resend"), QStringLiteral("pencil"), [this] { edit(); }},
        {bookmarked ? userText("Remove bookmark") : userText("Bookmark"),
         bookmarked ? QStringLiteral("bookmark.slash") : QStringLiteral("bookmark"),
         [this, id] {
             if (m_actions.bookmark) {
                 m_actions.bookmark(id);
             }
         }},
        {.title = {}, .symbol = {}, .run = {}, .destructive = false, .divider = true},
        {userText("Delete from here"), QStringLiteral("trash"),
         [this, id] {
             if (m_actions.remove) {
                 m_actions.remove(id);
             }
         },
         true},
    };
}

int UserMessageView::layoutParts(int width, bool place) const {
    const int left = leadingFree;
    // At least one pixel remains for the parts in a row narrower than leadingFree.
    const int available = std::max(1, width - leadingFree);
    const int height = stack({{m_strip, false, Qt::AlignRight},
                              {m_bubble, false, Qt::AlignRight},
                              {m_switcher, false, Qt::AlignRight}},
                             left, available, spacing, place);
    // The edit button sits in the free space on the leading side of the bubble (or of the
    // attachments), level with its last line, and takes no room of its own.
    if (place && m_edit != nullptr) {
        // The last of the two in the stack is chosen; the switcher, which lies below them, does
        // not count.
        const QWidget *beside = m_bubble != nullptr ? m_bubble : m_strip;
        const QRect anchor = beside->geometry();
        // QRect's bottom is its last pixel row, hence the 1. If hitSide were 44, a bubble at x
        // 200, y 0 and 100 high would put the button at 156, 56, so both end at 100. In a tight
        // row x stops at 0.
        m_edit->move(std::max(0, anchor.left() - design::SymbolButton::hitSide),
                     anchor.bottom() + 1 - design::SymbolButton::hitSide);
    }
    return height;
}

} // namespace zorva::ui
