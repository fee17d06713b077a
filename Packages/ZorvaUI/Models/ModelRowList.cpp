/*
 * Builds, holds and shows the lines of a model list. The entry factories measure each line's
 * height once, the list model stores the entries and answers roles from them, and the delegate
 * reads the same entries by row number, bypassing data(). Measuring and painting share the fonts
 * and paddings below, so a change to one of these moves both together. The view ties model and
 * delegate together and asks a callback for the context menu of a line. Model and delegate are
 * linked by plain references, so the list model must outlive the view and its delegate.
 */
#include "ZorvaUI/Models/ModelRowList.hpp"

#include "ZorvaDesign/Components/FocusRing.hpp"
#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ContinuousCorners.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QContextMenuEvent>
#include <QFontMetricsF>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

// The header and footer paddings enter both the measured height and the baseline in the delegate's
// paint.
constexpr int headerTop = design::pixels(design::ZorvaSpace::s14);
constexpr int headerBottom = design::pixels(design::ZorvaSpace::s6);
constexpr int footerTop = design::pixels(design::ZorvaSpace::s6);
constexpr int footerBottom = design::pixels(design::ZorvaSpace::s10);
// Added once to a model line's height and taken off again in paint, half above and half below the
// card, so neighbouring cards stand this far apart.
constexpr int rowGap = design::pixels(design::ZorvaSpace::xxs);
// A row's corner, between the small and the medium radius.
constexpr double modelRowRadius = 10;
constexpr int rowInset = design::pixels(design::ZorvaSpace::md);
// Footers wrap within the width a sheet gives them; measured once at this width.
constexpr double footerWidth = 560;

// Measuring and painting both take the font from here; different fonts would make the stored
// height wrong for the drawn text.
QFont headerFont() {
    return ZorvaFont::captionEmphasis();
}

QFont footerFont() {
    return ZorvaFont::caption();
}

// The lines of `text` wrapped into `width`, at most `lines` of them.
std::vector<QString> wrapped(const QString &text, const QFont &font, double width, int lines) {
    std::vector<QString> out;
    QString flat = text;
    // The text flows as one paragraph: line breaks in it become spaces, and only the width decides
    // where lines end.
    flat.replace(QLatin1Char('\n'), QLatin1Char(' '));
    QTextLayout layout(flat, font);
    QTextOption option;
    // A single word wider than the line is split inside the word rather than running past the
    // edge.
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // Callers subtract margins from the width, so it can reach zero or below; the layout gets
        // at least 1. The line needs its width before textLength() tells how much text it took.
        line.setLineWidth(std::max(1.0, width));
        // The last allowed line takes all the text that is left, elided to the width. With a limit
        // of 6, five lines are wrapped normally and the sixth holds the rest, which stays
        // unchanged when it fits.
        if (static_cast<int>(out.size()) + 1 == lines) {
            out.push_back(
                QFontMetricsF(font).elidedText(flat.mid(line.textStart()), Qt::ElideRight, width));
            break;
        }
        // Trimming removes the space at which the line was broken.
        out.push_back(flat.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return out;
}

constexpr int footerLines = 6;

// Counts the lines at the fixed footer width. Three lines give three line spacings, rounded up to
// whole pixels, plus both paddings; empty text still reserves one line.
int footerHeight(const QString &text) {
    const auto lines = wrapped(text, footerFont(), footerWidth, footerLines);
    return static_cast<int>(std::ceil(std::max<std::size_t>(1, lines.size()) *
                                      QFontMetricsF(footerFont()).lineSpacing())) +
           footerTop + footerBottom;
}

} // namespace

ModelRowEntry ModelRowEntry::header(const QString &text) {
    ModelRowEntry entry;
    entry.kind = Kind::header;
    entry.text = text;
    // Rounded up, so that a fractional font height does not lose its last pixel row.
    entry.height = static_cast<int>(std::ceil(QFontMetricsF(headerFont()).height())) + headerTop +
                   headerBottom;
    return entry;
}

ModelRowEntry ModelRowEntry::footer(const QString &text) {
    ModelRowEntry entry;
    entry.kind = Kind::footer;
    entry.text = text;
    entry.height = footerHeight(text);
    return entry;
}

ModelRowEntry ModelRowEntry::model(ModelRow::Content row) {
    ModelRowEntry entry;
    entry.kind = Kind::model;
    // The name becomes the display text, which Qt's type-ahead search in item views matches
    // against.
    entry.text = QString::fromStdString(row.model.displayName);
    entry.height = ModelRow::height(row) + rowGap;
    // The row is moved only now, because the name and the height above are still read from it.
    entry.row.emplace(std::move(row));
    return entry;
}

// The reset tells attached views to drop their selection, current line and cached layout. Pointers
// handed out earlier by modelAt() are invalid afterwards.
void ModelRowListModel::setEntries(std::vector<ModelRowEntry> entries) {
    beginResetModel();
    m_entries = std::move(entries);
    endResetModel();
}

// Null covers a row out of range, including the -1 of an invalid index, as well as headers and
// footers. The pointer leads into the stored entries and holds until the next setEntries().
const ModelRowEntry *ModelRowListModel::modelAt(int row) const {
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    const ModelRowEntry &entry = m_entries[static_cast<std::size_t>(row)];
    return entry.row ? &entry : nullptr;
}

int ModelRowListModel::rowCount(const QModelIndex &parent) const {
    // A flat list: a valid parent is a line, and lines have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_entries.size());
}

QVariant ModelRowListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const ModelRowEntry &entry = m_entries[static_cast<std::size_t>(index.row())];
    const bool isModel = entry.row.has_value();
    switch (role) {
    case Qt::DisplayRole:
        return entry.text;
    case Qt::AccessibleTextRole:
        return isModel ? ModelRow::accessibleText(*entry.row) : entry.text;
    case kindRole:
        return static_cast<int>(entry.kind);
    case idRole:
        return isModel ? QVariant(QString::fromStdString(entry.row->model.id())) : QVariant();
    case favoriteRole:
        // Headers and footers answer false here and for the selected mark, whereas their
        // identifier is an invalid variant.
        return isModel && entry.row->isFavorite;
    case selectedRole:
        return isModel && entry.row->isSelected;
    default:
        return {};
    }
}

Qt::ItemFlags ModelRowListModel::flags(const QModelIndex &index) const {
    // An invalid index has row -1, for which modelAt() returns null, so it gets no flags either.
    if (modelAt(index.row()) != nullptr) {
        return Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    }
    // Headers and footers are not rows the keyboard's current row moves through.
    return Qt::NoItemFlags;
}

ModelRowDelegate::ModelRowDelegate(const ModelRowListModel &rows, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_rows(rows) {}

void ModelRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                             const QModelIndex &index) const {
    // The cast turns a row of -1 into a huge number, so the one comparison below rejects negative
    // and too large rows alike.
    const auto row = static_cast<std::size_t>(index.row());
    if (row >= m_rows.entries().size()) {
        return;
    }
    const ModelRowEntry &entry = m_rows.entries()[row];
    // Resolved on every paint from the widget being drawn, so a changed colour scheme shows with
    // the next repaint.
    const design::ColorScheme scheme = design::ZorvaAppearance::of(option.widget).colorScheme();
    const QRectF bounds = QRectF(option.rect).adjusted(sidePadding, 0, -sidePadding, 0);
    // The view uses one painter for all its lines; font, pen and render hints set here must not
    // leak into the next one.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    switch (entry.kind) {
    case ModelRowEntry::Kind::header: {
        const QFont font = headerFont();
        const QFontMetricsF metrics(font);
        painter->setFont(font);
        painter->setPen(ZorvaColor::textSecondary.resolve(scheme));
        // Drawing at a point places the baseline there, hence the added ascent. The text starts 4
        // in from the left and is elided to the width less 8, leaving 4 on the right too.
        painter->drawText(QPointF(bounds.left() + 4, bounds.top() + headerTop + metrics.ascent()),
                          metrics.elidedText(entry.text, Qt::ElideRight, bounds.width() - 8));
        break;
    }
    case ModelRowEntry::Kind::footer: {
        const QFont font = footerFont();
        const QFontMetricsF metrics(font);
        painter->setFont(font);
        painter->setPen(ZorvaColor::textTertiary.resolve(scheme));
        double y = bounds.top() + footerTop + metrics.ascent();
        // Wrapped again at the width actually available, with the same line limit as in
        // footerHeight().
        for (const QString &line : wrapped(entry.text, font, bounds.width() - 8, footerLines)) {
            painter->drawText(QPointF(bounds.left() + 4, y), line);
            y += metrics.lineSpacing();
        }
        break;
    }
    case ModelRowEntry::Kind::model: {
        // Undoes the gap included in the entry's height: for a gap of 4, the card loses 2 at the
        // top and 2 at the bottom.
        const QRectF card = bounds.adjusted(0, rowGap / 2.0, 0, -rowGap / 2.0);
        const bool highlighted = (option.state & QStyle::State_Selected) != 0 ||
                                 (option.state & QStyle::State_MouseOver) != 0;
        design::paintContinuousRect(*painter, card, modelRowRadius,
                                    highlighted ? ZorvaColor::surfaceRaised.resolve(scheme)
                                                : ZorvaColor::surface.resolve(scheme));
        ModelRow::paint(*painter, card.adjusted(rowInset, 0, -rowInset, 0), *entry.row, scheme);
        // Drawn after the row's content so that the ring lies on top of it, following the card's
        // rounded shape.
        design::FocusRing::paintRow(*painter, option,
                                    design::FocusRing::shape(card, modelRowRadius));
        break;
    }
    }
    painter->restore();
}

// Returns the stored height without measuring text, which keeps layout cheap for long lists. A row
// beyond the entries gets height 0.
QSize ModelRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    const auto row = static_cast<std::size_t>(index.row());
    const int height = row < m_rows.entries().size() ? m_rows.entries()[row].height : 0;
    return {option.rect.width(), height};
}

ModelRowListView::ModelRowListView(ModelRowListModel &rows, Actions actions, QWidget *parent)
    : QListView(parent)
    , m_rows(rows)
    , m_actions(std::move(actions)) {
    setModel(&m_rows);
    // An item view does not take ownership of its delegate, so the parent given here is what
    // deletes it.
    setItemDelegate(new ModelRowDelegate(m_rows, this));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setMouseTracking(true);
    // Lays out 200 lines at a time and returns to the event loop in between, so a long list does
    // not block the window.
    setLayoutMode(QListView::Batched);
    setBatchSize(200);
    viewport()->setAttribute(Qt::WA_Hover);
    // paintEvent() fills the background itself.
    viewport()->setAutoFillBackground(false);
}

std::vector<ModelRowAction> ModelRowListView::actionsAt(int row) const {
    const ModelRowEntry *entry = m_rows.modelAt(row);
    // Calling an empty std::function would throw, so a view made without actions offers none.
    if (entry == nullptr || !m_actions) {
        return {};
    }
    return m_actions(*entry);
}

void ModelRowListView::contextMenuEvent(QContextMenuEvent *event) {
    // The menu key refers to the current line, wherever the pointer happens to be; a click refers
    // to the line under it.
    const QModelIndex index =
        event->reason() == QContextMenuEvent::Keyboard ? currentIndex() : indexAt(event->pos());
    const std::vector<ModelRowAction> actions = actionsAt(index.row());
    if (actions.empty()) {
        // An ignored event goes on to the parent widget, which can then show its own menu.
        event->ignore();
        return;
    }
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("model-row-menu"));
    for (const ModelRowAction &action : actions) {
        QAction *item = menu.addAction(
            design::ZorvaSymbols::icon(action.symbol, 16, action.tint, devicePixelRatioF()),
            action.label);
        // The connection keeps its own copy of the callback. The menu lives on the stack and
        // exec() below blocks until it closes, so its items exist for as long as they can be
        // chosen.
        connect(item, &QAction::triggered, this, action.run);
    }
    // A menu opened by key has no useful pointer position, so it appears at the centre of the
    // line.
    const QPoint at = event->reason() == QContextMenuEvent::Keyboard
                          ? viewport()->mapToGlobal(visualRect(index).center())
                          : event->globalPos();
    menu.exec(at);
}

void ModelRowListView::paintEvent(QPaintEvent *event) {
    {
        // The block ends this painter before the base class opens its own on the viewport, since a
        // widget allows only one active painter at a time. The fill has to come first, or it would
        // cover the lines.
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), ZorvaColor::background.resolve(
                                                 design::ZorvaAppearance::of(this).colorScheme()));
    }
    QListView::paintEvent(event);
}

} // namespace zorva::ui
