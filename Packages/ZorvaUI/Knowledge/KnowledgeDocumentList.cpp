/*
 * Shows the indexed documents as a column of cards that is as tall as its rows together, so that
 * the surrounding page does the scrolling. The list hands the items to its model, which copies
 * them and keeps one measured height per row. A height request runs from the list through the
 * model to the delegate, which lays out the card's texts at the given width; painting repeats that
 * layout, so both must use the same width and spacing. Clicks on the painted trash symbol and the
 * delete keys end in a signal carrying the item; nothing is deleted here.
 */
#include "ZorvaUI/Knowledge/KnowledgeDocumentList.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/IconButton.hpp"
#include "ZorvaDesign/Components/TextLines.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Knowledge/KnowledgeContent.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;
using design::ZorvaSpace;

// Layout and drawing of the name must use the same limit, or the measured card would not fit the
// painted text.
constexpr int nameLines = 3;
// The frame of the kind symbol.
constexpr double symbolColumn = 30;

int px(double points) {
    return design::pixels(points);
}

// Serves as the symbol's drawn size and as the least content height of a card, so short texts
// cannot make the card lower than its symbol.
double symbolPoints() {
    return ZorvaFont::pointSize(ZorvaFont::TextStyle::title3);
}

// The texts' column: after the padding, the symbol and its gap; before the delete button and
// its margins.
int textWidth(int rowWidth) {
    // The floor keeps the width positive for very narrow rows: at row width 0 the subtraction goes
    // below zero and 40 is returned. Of the two small margins, one lies right of the delete button
    // and one between it and the text.
    return std::max(rowWidth - px(ZorvaSpace::lg) - px(symbolColumn) - px(ZorvaSpace::md) -
                        2 * px(ZorvaSpace::xs) - px(design::IconButton::circleSide),
                    40);
}

// The three text blocks of a card, laid out from the model's roles. Measuring and painting both
// build this, so their line breaks agree.
struct CardTexts {
    design::TextLines name;
    design::TextLines size;
    design::TextLines origin;

    CardTexts(const QModelIndex &index, int rowWidth) {
        const int width = textWidth(rowWidth);
        name = design::layOutText(index.data(Qt::DisplayRole).toString(), ZorvaFont::bodyEmphasis(),
                                  width, nameLines, 1, std::nullopt);
        size = design::layOutText(index.data(KnowledgeDocumentModel::sizeLineRole).toString(),
                                  ZorvaFont::caption(), width, 0, 1, std::nullopt);
        origin = design::layOutText(index.data(KnowledgeDocumentModel::originLineRole).toString(),
                                    ZorvaFont::caption(), width, 0, 1, std::nullopt);
    }
    // Adds the fractional heights before rounding up once: 20.4 + 14.2 + 14.2 gives 49, not 51.
    // The two gaps lie between the three blocks, as painting advances them.
    [[nodiscard]] int height() const {
        return static_cast<int>(std::ceil(name.height + size.height + origin.height)) +
               2 * px(ZorvaSpace::xs);
    }
};

// Measuring and painting must wrap at one width, so both take the viewport's; the option's
// rectangle serves only when the widget is no list view.
int rowWidthOf(const QStyleOptionViewItem &option) {
    const auto *list = qobject_cast<const QListView *>(option.widget);
    return list != nullptr ? list->viewport()->width() : option.rect.width();
}

} // namespace

// ---- KnowledgeDocumentModel ----

void KnowledgeDocumentModel::setItems(const std::vector<KnowledgeController::Item> &items) {
    // A full reset also drops the view's current row, so pointers and indexes from before it must
    // not be used afterwards.
    beginResetModel();
    m_items = items;
    // Keeps one entry per item, because rowHeight indexes this vector without a check. Old heights
    // must go even for unchanged documents, since a row's height depends on whether it is the
    // last.
    m_heights.assign(items.size(), Measured{});
    endResetModel();
}

// The pointer leads into the model's own vector and holds until the next setItems; an invalid or
// outdated index gives null.
const KnowledgeController::Item *KnowledgeDocumentModel::item(const QModelIndex &index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return nullptr;
    }
    return &m_items[static_cast<std::size_t>(index.row())];
}

// Fills its cache although const. Each row remembers one width only, so asking for two widths in
// turn measures anew each time. The row must be within range.
int KnowledgeDocumentModel::rowHeight(int row, int width) const {
    auto &measured = m_heights[static_cast<std::size_t>(row)];
    if (measured.width != width) {
        measured.height = KnowledgeDocumentDelegate::measure(index(row), width);
        measured.width = width;
    }
    return measured.height;
}

// A flat list: rows have no children, so a valid parent yields 0.
int KnowledgeDocumentModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_items.size());
}

QVariant KnowledgeDocumentModel::data(const QModelIndex &index, int role) const {
    const auto *shown = item(index);
    if (shown == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return toQString(shown->document.name);
    case Qt::AccessibleTextRole:
        // Joins the card's three texts into one phrase, so assistive tools read what the card
        // shows.
        return toQString(shown->document.name) + QStringLiteral(", ") +
               KnowledgeContent::sizeLine(*shown) + QStringLiteral(", ") +
               KnowledgeContent::originLine(*shown);
    case Qt::AccessibleDescriptionRole:
        return tr("Delete deletes the document");
    case identifierRole:
        return QStringLiteral("knowledge-document");
    case sizeLineRole:
        return KnowledgeContent::sizeLine(*shown);
    case originLineRole:
        return KnowledgeContent::originLine(*shown);
    case kindSymbolRole:
        return KnowledgeContent::kindSymbol(shown->document.kind);
    default:
        return {};
    }
}

// ---- KnowledgeDocumentDelegate ----

QRect KnowledgeDocumentDelegate::cardRect(const QRect &row, const QModelIndex &index) {
    // The gap between cards is part of the row above it, and the last row has none. measure must
    // add the same gap, or cards would be stretched or squeezed.
    const bool last = index.row() == index.model()->rowCount() - 1;
    return row.adjusted(0, 0, 0, last ? 0 : -px(ZorvaSpace::md));
}

QRect KnowledgeDocumentDelegate::deleteRect(const QRect &row, const QModelIndex &index) {
    const QRect card = cardRect(row, index);
    const int side = px(design::IconButton::circleSide);
    // QRect::right() is one less than left plus width, hence the + 1. For a card from 0 with width
    // 300, a margin of 4 and a side of 28, the button starts at 299 + 1 - 4 - 28 = 268.
    return {card.right() + 1 - px(ZorvaSpace::xs) - side, card.top() + (card.height() - side) / 2,
            side, side};
}

int KnowledgeDocumentDelegate::measure(const QModelIndex &index, int width) {
    const bool last = index.row() == index.model()->rowCount() - 1;
    const int content =
        std::max(CardTexts(index, width).height(), static_cast<int>(std::ceil(symbolPoints())));
    // With content 60, padding 16 and gap 12, say, a row takes 60 + 32 + 12 = 104, and the last
    // one 92.
    return content + 2 * px(ZorvaSpace::lg) + (last ? 0 : px(ZorvaSpace::md));
}

void KnowledgeDocumentDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                      const QModelIndex &index) const {
    const auto scheme = design::ZorvaAppearance::of(option.widget).colorScheme();
    const int rowWidth = rowWidthOf(option);
    // Rebuilt with the width used for measuring; mouseReleaseEvent builds the same rectangle, so
    // the trash symbol is hit where it is painted.
    const QRect row(option.rect.left(), option.rect.top(), rowWidth, option.rect.height());
    const QRect card = cardRect(row, index);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    design::paintContinuousRect(*painter, QRectF(card), design::ZorvaRadius::lg,
                                ZorvaColor::surface.resolve(scheme),
                                ZorvaColor::stroke.resolve(scheme));
    // The view sets this flag for its current row while it has the focus. The ring's outline lies
    // one pixel inside the card.
    if ((option.state & QStyle::State_HasFocus) && option.widget != nullptr) {
        design::FocusRing::paint(*painter, *option.widget,
                                 design::continuousRoundedRect(QRectF(card).adjusted(1, 1, -1, -1),
                                                               design::ZorvaRadius::lg));
    }

    const double ratio = painter->device()->devicePixelRatioF();
    const int left = card.left() + px(ZorvaSpace::lg);
    const int top = card.top() + px(ZorvaSpace::lg);
    const double points = symbolPoints();
    const QPixmap symbol =
        design::ZorvaSymbols::pixmap(index.data(KnowledgeDocumentModel::kindSymbolRole).toString(),
                                     points, ZorvaColor::violet.resolve(scheme), ratio);
    // Centres the symbol across its column but aligns it with the top of the texts: a symbol of 20
    // in a column of 30 moves in by 5.
    painter->drawPixmap(QPointF(left + (px(symbolColumn) - points) / 2, top), symbol);

    const CardTexts texts(index, rowWidth);
    const int width = textWidth(rowWidth);
    double y = top;
    // Draws one block and moves y below it. The translation is undone each time, otherwise the
    // offsets of successive blocks would add up.
    const auto draw = [&](const design::TextLines &lines, int maxLines,
                          design::DynamicColor color) {
        painter->save();
        painter->translate(left + px(symbolColumn) + px(ZorvaSpace::md), y);
        design::drawTextLines(*painter, lines, QSizeF(width, lines.height), maxLines,
                              Qt::AlignLeft | Qt::AlignTop, color.resolve(scheme));
        painter->restore();
        y += lines.height + px(ZorvaSpace::xs);
    };
    draw(texts.name, nameLines, ZorvaColor::textPrimary);
    draw(texts.size, 0, ZorvaColor::textSecondary);
    draw(texts.origin, 0, ZorvaColor::textTertiary);

    // Only a picture, no button widget: the click is recognised by testing this rectangle again on
    // mouse release.
    const QRect trash = deleteRect(row, index);
    const double trashPoints = design::IconButton::symbolSide;
    painter->drawPixmap(QPointF(trash.center().x() + 0.5 - trashPoints / 2,
                                trash.center().y() + 0.5 - trashPoints / 2),
                        design::ZorvaSymbols::pixmap(QStringLiteral("trash"), trashPoints,
                                                     ZorvaColor::danger.resolve(scheme), ratio));
    painter->restore();
}

QSize KnowledgeDocumentDelegate::sizeHint(const QStyleOptionViewItem &option,
                                          const QModelIndex &index) const {
    const int width = rowWidthOf(option);
    const auto *model = qobject_cast<const KnowledgeDocumentModel *>(index.model());
    // The model's cache spares a new text layout per request; an index from another model is
    // measured directly.
    return {width, model != nullptr ? model->rowHeight(index.row(), width) : measure(index, width)};
}

// ---- KnowledgeDocumentList ----

KnowledgeDocumentList::KnowledgeDocumentList(QWidget *parent)
    : QListView(parent)
    , m_model(new KnowledgeDocumentModel(this)) {
    setObjectName(QStringLiteral("knowledge-documents"));
    // Must precede the connect below, because setModel creates the selection model whose signal is
    // used there.
    setModel(m_model);
    setItemDelegate(new KnowledgeDocumentDelegate(this));
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setAttribute(Qt::WA_TranslucentBackground);
    // The list gets its full height from heightForWidth, so it needs no scroll bars of its own.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Names wrap to different numbers of lines, so the view must ask for each row's size.
    setUniformItemSizes(false);
    setResizeMode(QListView::Adjust);
    setMouseTracking(false);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The page scrolls, not the list: the row taking focus is brought into its view.
    connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                for (QWidget *above = parentWidget(); above != nullptr;
                     above = above->parentWidget()) {
                    if (auto *area = qobject_cast<QScrollArea *>(above)) {
                        const QRect row = visualRect(current);
                        const QPoint centre = viewport()->mapTo(area->widget(), row.center());
                        // The margin of half a row around the centre brings the whole row into
                        // view: centre 250 and height 100 cover 200 to 300.
                        area->ensureVisible(centre.x(), centre.y(), 0, row.height() / 2);
                        return;
                    }
                }
            });
}

void KnowledgeDocumentList::setItems(const std::vector<KnowledgeController::Item> &items) {
    // The totals belong to the old items and go first, so that a height asked for during the reset
    // is not stale. The layout is told last, when the new rows can be measured.
    m_heights.clear();
    m_model->setItems(items);
    updateGeometry();
}

// Sums the row heights, which already contain the gaps; an empty list gives 0.
int KnowledgeDocumentList::heightForWidth(int width) const {
    const auto known = std::find_if(m_heights.begin(), m_heights.end(),
                                    [&](const auto &entry) { return entry.first == width; });
    if (known != m_heights.end()) {
        return known->second;
    }
    int height = 0;
    for (int row = 0; row < m_model->rowCount(); ++row) {
        height += m_model->rowHeight(row, width);
    }
    // The layout asks for a few widths (the page's, the viewport's) again and again.
    constexpr std::size_t keptWidths = 4;
    // Drops the width stored longest ago: with 300, 320, 340 and 360 kept, asking for 380 removes
    // 300. A hit does not renew an entry.
    if (m_heights.size() == keptWidths) {
        m_heights.erase(m_heights.begin());
    }
    m_heights.emplace_back(width, height);
    return height;
}

QSize KnowledgeDocumentList::sizeHint() const {
    return {width(), heightForWidth(width())};
}

// Lets the layout make the list smaller than the minimum a scrolling view would otherwise ask for.
QSize KnowledgeDocumentList::minimumSizeHint() const {
    return {0, 0};
}

void KnowledgeDocumentList::mouseReleaseEvent(QMouseEvent *event) {
    const QModelIndex index = indexAt(event->position().toPoint());
    if (const auto *item = m_model->item(index);
        item != nullptr && event->button() == Qt::LeftButton) {
        const QRect shown = visualRect(index);
        const QRect row(shown.left(), shown.top(), viewport()->width(), shown.height());
        if (KnowledgeDocumentDelegate::deleteRect(row, index)
                .contains(event->position().toPoint())) {
            // A copy, because a receiver may call setItems while the signal runs, which would
            // leave the pointer dangling.
            const KnowledgeController::Item chosen = *item;
            Q_EMIT deleteRequested(chosen);
            event->accept();
            return;
        }
    }
    QListView::mouseReleaseEvent(event);
}

void KnowledgeDocumentList::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Delete || event->key() == Qt::Key_Backspace) {
        // Without a current row the item is null and the key goes on to the base class.
        if (const auto *item = m_model->item(currentIndex())) {
            const KnowledgeController::Item chosen = *item;
            Q_EMIT deleteRequested(chosen);
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void KnowledgeDocumentList::focusInEvent(QFocusEvent *event) {
    design::FocusRing::focusIn(*this, event->reason());
    // Gives the keys and the focus ring a row to work on, also after a reset has cleared the
    // current one. The change of row also scrolls the page to it.
    if (!currentIndex().isValid() && m_model->rowCount() > 0) {
        setCurrentIndex(m_model->index(0));
    }
    QListView::focusInEvent(event);
}

void KnowledgeDocumentList::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // Rows wrap anew at the new width, and the list's height follows.
    updateGeometry();
}

} // namespace zorva::ui
