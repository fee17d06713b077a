/*
 * Lists a diff as painted rows: a model holds the lines and the indexes of those shown, a delegate
 * paints them, and a view measures and scrolls them. A new diff enters through
 * CodeDiffListing::setLines, which fills the model and then measures the widest text; rowSize
 * answers size requests from that stored width. Hiding unchanged lines rebuilds the index list and
 * leaves texts and width alone. The delegate's columns and textOffset use the same constants, so a
 * change to the columns has to be made in both.
 */
#include "ZorvaUI/Chat/CodeCompareSheet/CodeDiffListing.hpp"

#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QAbstractItemDelegate>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

using core::CodeDiff::Kind;
using core::CodeDiff::Line;
using design::ZorvaColor;

constexpr double sideInset = design::ZorvaSpace::md;
// Counted twice in m_rowHeight and taken off again at top and bottom when a row is painted, so the
// two uses have to stay in step.
constexpr double verticalInset = 1.5;
constexpr double columnGap = design::ZorvaSpace::sm;
constexpr double numberWidth = 2.4; // times the size
constexpr double markerWidth = 0.8; // times the size
constexpr int listingInset = design::pixels(design::ZorvaSpace::sm);
// Shared by painting and by measuring lines with tabs, so a tab is as wide in the measured width
// as on screen.
constexpr auto textFlags = Qt::TextSingleLine | Qt::TextExpandTabs;

// A kind without a background leaves the listing's own code background visible.
struct KindStyle {
    design::DynamicColor text;
    std::optional<design::DynamicColor> background;
};

// The switch has no default label, so a compiler can warn when a new kind is not handled;
// unchanged lines leave it and take the plain style at the end.
KindStyle styleOf(Kind kind) {
    switch (kind) {
    case Kind::added:
        return {ZorvaColor::success, ZorvaColor::successSoft};
    case Kind::removed:
        return {ZorvaColor::danger, ZorvaColor::dangerSoft};
    case Kind::same:
        break;
    }
    return {ZorvaColor::textPrimary, std::nullopt};
}

// A missing number becomes an empty string; its column still takes up its width, so the columns
// stay aligned.
QString number(const std::optional<std::int64_t> &value) {
    return value ? QString::number(*value) : QString();
}

// Paints one row from the listing's metrics; the rows are the listing's own.
class RowDelegate final : public QAbstractItemDelegate {
public:
    explicit RowDelegate(CodeDiffListing &listing)
        : QAbstractItemDelegate(&listing)
        , m_listing(listing) {}

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override {
        const CodeDiffRows &rows = m_listing.rows();
        const Line &line = rows.line(index.row());
        const KindStyle style = styleOf(line.kind);
        const design::ColorScheme scheme = design::ZorvaAppearance::of(&m_listing).colorScheme();
        const QRectF row(option.rect);
        // Filled over the full row before the insets are applied, so the tint runs from edge to
        // edge.
        if (style.background) {
            painter->fillRect(row, style.background->resolve(scheme));
        }
        const double size = m_listing.size();
        const QRectF inner = row.adjusted(sideInset, verticalInset, -sideInset, -verticalInset);
        // The view uses one painter for many rows, so font and pen are put back at the end.
        painter->save();
        painter->setFont(m_listing.rowFont());
        double x = inner.left();
        // Returns the cell at x and moves x past it and one gap, so the order of the calls is the
        // order on screen: old number, new number, marker. At 13 points the three widths are 31.2,
        // 31.2 and 10.4.
        const auto column = [&](double width) {
            const QRectF cell(x, inner.top(), width, inner.height());
            x += width + columnGap;
            return cell;
        };
        painter->setPen(ZorvaColor::textTertiary.resolve(scheme));
        painter->drawText(column(size * numberWidth), Qt::AlignRight | Qt::AlignVCenter | textFlags,
                          number(line.oldNumber));
        painter->drawText(column(size * numberWidth), Qt::AlignRight | Qt::AlignVCenter | textFlags,
                          number(line.newNumber));
        painter->setPen(style.text.resolve(scheme));
        painter->drawText(column(size * markerWidth),
                          Qt::AlignHCenter | Qt::AlignVCenter | textFlags,
                          CodeDiffRows::marker(line.kind));
        // The text takes what is left of the row; the lower bound of 0 avoids a negative width in
        // a very narrow row.
        const QRectF text(x, inner.top(), std::max(0.0, inner.right() - x), inner.height());
        painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | textFlags,
                          rows.text(index.row()));
        painter->restore();
    }

    [[nodiscard]] QSize sizeHint(const QStyleOptionViewItem & /*option*/,
                                 const QModelIndex & /*index*/) const override {
        return m_listing.rowSize();
    }

private:
    CodeDiffListing &m_listing;
};

} // namespace

CodeDiffRows::CodeDiffRows(QObject *parent)
    : QAbstractListModel(parent) {}

// Keeps m_texts parallel to m_lines, one entry for each line, so an index from m_shown fits both.
// Converting the text here spares the delegate a UTF-8 conversion on each paint.
void CodeDiffRows::setLines(std::vector<Line> lines) {
    beginResetModel();
    m_lines = std::move(lines);
    m_texts.clear();
    m_texts.reserve(m_lines.size());
    for (const Line &line : m_lines) {
        // An empty line keeps the row's height with one space.
        m_texts.push_back(line.text.empty() ? QStringLiteral(" ")
                                            : QString::fromStdString(line.text));
    }
    // Has to run inside the reset: until then m_shown holds indexes into the previous lines, which
    // may lie past the end of the new ones.
    rebuildShown();
    endResetModel();
}

void CodeDiffRows::setChangesOnly(bool changesOnly) {
    if (changesOnly == m_changesOnly) {
        return;
    }
    beginResetModel();
    m_changesOnly = changesOnly;
    rebuildShown();
    endResetModel();
}

// For the kinds same, removed, added, same, m_shown becomes 1, 2 with changes only and 0, 1, 2, 3
// otherwise.
void CodeDiffRows::rebuildShown() {
    m_shown.clear();
    m_shown.reserve(m_lines.size());
    for (std::size_t i = 0; i < m_lines.size(); ++i) {
        if (!m_changesOnly || m_lines[i].kind != Kind::same) {
            m_shown.push_back(i);
        }
    }
}

// The row counts shown lines, not lines of the diff, and has to be from 0 to rowCount() - 1.
const Line &CodeDiffRows::line(int row) const {
    return m_lines[m_shown[static_cast<std::size_t>(row)]];
}

const QString &CodeDiffRows::text(int row) const {
    return m_texts[m_shown[static_cast<std::size_t>(row)]];
}

int CodeDiffRows::rowCount(const QModelIndex &parent) const {
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : static_cast<int>(m_shown.size());
}

QVariant CodeDiffRows::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        return text(index.row());
    case Qt::AccessibleTextRole:
        return spokenPrefix(line(index.row()).kind) + text(index.row());
    case lineRole:
        return static_cast<qulonglong>(m_shown[static_cast<std::size_t>(index.row())]);
    default:
        return {};
    }
}

// Removed lines use the minus sign U+2212, not the ASCII hyphen, as the removed badge of the sheet
// does.
QString CodeDiffRows::marker(Kind kind) {
    switch (kind) {
    case Kind::added:
        return QStringLiteral("+");
    case Kind::removed:
        return QStringLiteral("\u2212");
    case Kind::same:
        break;
    }
    return QStringLiteral(" ");
}

QString CodeDiffRows::spokenPrefix(Kind kind) {
    switch (kind) {
    case Kind::added:
        return QStringLiteral("Added: ");
    case Kind::removed:
        return QStringLiteral("Removed: ");
    case Kind::same:
        break;
    }
    return QStringLiteral("Unchanged: ");
}

CodeDiffListing::CodeDiffListing(double size, QWidget *parent)
    : QListView(parent)
    , m_size(size)
    , m_font(design::ZorvaFont::system(size, QFont::Normal, design::ZorvaFont::Design::monospaced))
    , m_rows(new CodeDiffRows(this)) {
    setObjectName(QStringLiteral("code-compare-listing"));
    setModel(m_rows);
    // A view does not take ownership of its delegate; the listing owns it as its QObject parent.
    setItemDelegate(new RowDelegate(*this));
    // Lets the view ask for one row's size and use it for the others, which holds because rowSize
    // ignores the index.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::NoSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setFrameShape(QFrame::NoFrame);
    setWordWrap(false);
    // These strips lie outside the viewport, so paintEvent cannot reach them; event() fills them.
    setViewportMargins(0, listingInset, 0, listingInset);
    viewport()->setAutoFillBackground(false);
    const QFontMetricsF metrics(m_font);
    // Rounded up so that the font is not cut: a font height of 15.2 gives 15.2 + 3 = 18.2, so 19
    // pixels.
    m_rowHeight = static_cast<int>(std::ceil(metrics.height() + 2 * verticalInset));
    // Scrolling is per pixel, so a step is counted in pixels; this makes one step one row.
    verticalScrollBar()->setSingleStep(m_rowHeight);
}

// Measuring reads the model's texts, so the model has to be filled first.
void CodeDiffListing::setLines(std::vector<Line> lines) {
    m_rows->setLines(std::move(lines));
    measure();
}

// Needs no new measurement: the width covers hidden lines too, so the sideways extent stays the
// same when the filter changes.
void CodeDiffListing::setChangesOnly(bool changesOnly) {
    m_rows->setChangesOnly(changesOnly);
}

// Finds the widest text of the whole diff. With an advance of 7.8, a plain line of 40 characters
// counts as 312 without being shaped.
void CodeDiffListing::measure() {
    const QFontMetricsF metrics(m_font);
    // The face is monospaced: a line of printable ASCII is its length in advances, so only the
    // other lines are shaped.
    const double advance = metrics.horizontalAdvance(QLatin1Char('x'));
    // Accepts 0x20 to 0x7E. A tab falls outside, since its width depends on where it stands.
    const auto plain = [](const QString &text) {
        return std::all_of(text.cbegin(), text.cend(),
                           [](QChar c) { return c.unicode() >= 0x20 && c.unicode() < 0x7F; });
    };
    double widest = 0;
    for (const QString &text : m_rows->texts()) {
        if (plain(text)) {
            widest = std::max(widest, advance * static_cast<double>(text.size()));
        } else {
            // horizontalAdvance does not expand tabs, so lines that contain one are measured with
            // the flags they are drawn with.
            widest = std::max(widest, text.contains(QLatin1Char('\t'))
                                          ? metrics.size(textFlags, text).width()
                                          : metrics.horizontalAdvance(text));
        }
    }
    m_widestText = widest;
    // The view keeps the row sizes of its last layout; without a new one the rows would keep the
    // old width.
    scheduleDelayedItemsLayout();
}

// Adds up what the delegate's three column calls advance: at 13 points, 13 * 5.6 = 72.8 plus three
// gaps and the side inset.
double CodeDiffListing::textOffset() const {
    return sideInset + m_size * (2 * numberWidth + markerWidth) + 3 * columnGap;
}

// A natural width of 500 in a viewport of 800 gives 800, so tints reach the edge; 1200 stays 1200
// and the view scrolls sideways.
QSize CodeDiffListing::rowSize() const {
    const int natural = static_cast<int>(std::ceil(textOffset() + m_widestText + sideInset));
    return {std::max(natural, viewport()->width()), m_rowHeight};
}

// A paint event that reaches this method is for the widget itself; a scroll area delivers its
// viewport's painting to paintEvent instead. The painter ends with the block, before the base
// class handles the event.
bool CodeDiffListing::event(QEvent *event) {
    if (event->type() == QEvent::Paint) {
        QPainter painter(this);
        painter.fillRect(rect(), ZorvaColor::codeBackground.resolve(
                                     design::ZorvaAppearance::of(this).colorScheme()));
    }
    return QListView::event(event);
}

// The inner block ends this painter before the base class opens its own on the viewport, as a
// device takes one painter at a time.
void CodeDiffListing::paintEvent(QPaintEvent *event) {
    {
        QPainter painter(viewport());
        painter.fillRect(viewport()->rect(), ZorvaColor::codeBackground.resolve(
                                                 design::ZorvaAppearance::of(this).colorScheme()));
    }
    QListView::paintEvent(event);
}

void CodeDiffListing::resizeEvent(QResizeEvent *event) {
    QListView::resizeEvent(event);
    // Rows stretch to the view: their cached size follows its width.
    if (event->size().width() != event->oldSize().width()) {
        scheduleDelayedItemsLayout();
    }
}

} // namespace zorva::ui
