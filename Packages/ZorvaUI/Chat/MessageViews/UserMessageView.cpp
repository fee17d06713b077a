#include "ZorvaUI/Chat/MessageViews/UserMessageView.hpp"

#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaUI/Chat/MessageViews/BranchSwitcher.hpp"
#include "ZorvaUI/Chat/MessageViews/MessageText.hpp"
#include "ZorvaUI/Chat/MessageViews/SymbolButton.hpp"

#include <QCoreApplication>
#include <QEvent>
#include <QPainter>

#include <algorithm>

namespace zorva::ui {
namespace {

QString localized(const char *text) {
    return QCoreApplication::translate("zorva::ui::UserMessageView", text);
}

constexpr int bubbleInsetX = 14;
constexpr int bubbleInsetY = 10;
constexpr std::size_t keptHeights = 4;

// The tinted rounded bubble around the message text, as wide as the text needs.
class Bubble final : public QWidget {
public:
    Bubble(const QString &text, double fontSize, QWidget *parent)
        : QWidget(parent) {
        m_text = new MessageText(text, design::ZorvaFont::system(fontSize, QFont::Normal),
                                 design::ZorvaColor::textPrimary, this);
    }

    [[nodiscard]] MessageText *text() const { return m_text; }

    [[nodiscard]] QSize sizeHint() const override {
        return {m_text->idealWidth() + 2 * bubbleInsetX + 1, heightForWidth(idealWidth())};
    }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override {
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
        design::paintContinuousRect(painter, QRectF(rect()), 20,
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
    build();
}

void UserMessageView::setMessage(Input input) {
    m_input = std::move(input);
    build();
}

void UserMessageView::build() {
    delete m_strip;
    delete m_bubble;
    delete m_switcher;
    m_strip = nullptr;
    m_bubble = nullptr;
    m_text = nullptr;
    m_switcher = nullptr;
    if (!m_input.attachments.empty()) {
        m_strip = new AttachmentStrip(m_input.attachments, m_images, this);
        m_strip->show();
    }
    if (!m_input.message.completion.text.empty()) {
        auto *bubble =
            new Bubble(QString::fromStdString(m_input.message.completion.text), m_fontSize, this);
        m_bubble = bubble;
        m_text = bubble->text();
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
    // Tab goes through the row first, then its switcher.
    if (m_switcher != nullptr) {
        setTabOrder(this, m_switcher->previousButton());
        setTabOrder(m_switcher->previousButton(), m_switcher->nextButton());
    }
    m_heights.clear();
    updateGeometry();
    (void)layoutParts(width(), true);
    announceLabel();
    update();
}

QString UserMessageView::accessibleLabel() const {
    return localized("You: ") + QString::fromStdString(m_input.message.completion.text);
}

std::vector<MessageRow::NamedAction> UserMessageView::namedActions() const {
    return {
        {localized("Edit and resend"),
         [this] {
             if (m_actions.edit) {
                 m_actions.edit(m_input.message);
             }
         }},
        {localized("Copy"),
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
    const std::string id = m_input.message.id;
    const bool bookmarked = m_input.message.bookmarked;
    return {
        {localized("Copy"), QStringLiteral("doc.on.doc"),
         [this] {
             if (m_actions.copy) {
                 m_actions.copy(m_input.message.completion.text);
             }
         }},
        {localized("Edit and resend"), QStringLiteral("pencil"),
         [this] {
             if (m_actions.edit) {
                 m_actions.edit(m_input.message);
             }
         }},
        {bookmarked ? localized("Remove bookmark") : localized("Bookmark"),
         bookmarked ? QStringLiteral("bookmark.slash") : QStringLiteral("bookmark"),
         [this, id] {
             if (m_actions.bookmark) {
                 m_actions.bookmark(id);
             }
         }},
        {.title = {}, .symbol = {}, .run = {}, .destructive = false, .divider = true},
        {localized("Delete from here"), QStringLiteral("trash"),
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
    const int available = std::max(1, width - leadingFree);
    return stack({{m_strip, false, Qt::AlignRight},
                  {m_bubble, false, Qt::AlignRight},
                  {m_switcher, false, Qt::AlignRight}},
                 left, available, spacing, place);
}

int UserMessageView::heightForWidth(int width) const {
    for (const auto &[w, h] : m_heights) {
        if (w == width) {
            return h;
        }
    }
    const int h = layoutParts(width, false);
    if (m_heights.size() == keptHeights) {
        m_heights.erase(m_heights.begin());
    }
    m_heights.emplace_back(width, h);
    return h;
}

QSize UserMessageView::sizeHint() const {
    const int w = 420;
    return {w, heightForWidth(w)};
}

void UserMessageView::resizeEvent(QResizeEvent *event) {
    MessageRow::resizeEvent(event);
    (void)layoutParts(width(), true);
}

void UserMessageView::changeEvent(QEvent *event) {
    MessageRow::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        m_heights.clear();
        updateGeometry();
    }
}

void UserMessageView::paintEvent(QPaintEvent * /*event*/) {
    QPainter painter(this);
    paintFocus(painter);
}

} // namespace zorva::ui
