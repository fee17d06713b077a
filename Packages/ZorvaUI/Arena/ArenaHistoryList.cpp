/*
 * Supplies a list view with the stored comparisons and paints each as a card with title, prompt,
 * date badge and, where it applies, a blind badge. setSessions() turns a newly read list into row
 * removals, insertions and changes in place, with a full reset only when the order differs.
 * m_records and m_rows run in parallel, the second caching each row's formatted texts and measured
 * height until its record changes. The delegate gets the texts through the model's roles; its
 * paint() and sizeHint() have to agree on fonts, gaps and line limit, or cards would be cut off or
 * leave empty space.
 */
#include "ZorvaUI/Arena/ArenaHistoryList.hpp"

#include "ZorvaDesign/Components/ZorvaBadge.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <unordered_set>
#include <utility>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

constexpr int historyTextLines = 2;
const int historyGap = design::pixels(design::ZorvaSpace::xs);
const int historyPadding = design::pixels(design::ZorvaSpace::md);
const int historyMinimumHeight = design::pixels(design::ZorvaSpace::hit);

// The text laid out in `width`, at most `lines` lines, the last one elided.
QStringList wrapped(const QString &text, const QFont &font, int width, int lines) {
    QStringList out;
    const QFontMetrics metrics(font);
    // The layout breaks at a line separator but not at '\n'. Replacing one character by one keeps
    // positions equal, so the line positions found here can be used on the original text below.
    QTextLayout layout(QString(text).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
    layout.beginLayout();
    for (int i = 0; i < lines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        // Setting the width is what breaks the line; its start and length are only meaningful
        // after this.
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength()).trimmed();
        // Only the last permitted line is elided, and only if text remains. With two lines and 100
        // characters, where the second line covers 40 to 79, 80 is less than 100, so everything
        // from 40 on is handed to elidedText(). simplified() turns remaining line breaks into
        // spaces, so the result stays on one line.
        if (i == lines - 1 && line.textStart() + line.textLength() < text.size()) {
            out << metrics.elidedText(text.mid(line.textStart()).simplified(), Qt::ElideRight,
                                      width);
        } else {
            out << part;
        }
    }
    layout.endLayout();
    return out;
}

// How many lines, at most `lines`, the text takes laid out in `width`, as wrapped() lays it out,
// without eliding: measured on a prefix first, as a megabyte prompt shows two lines at most.
int lineCount(const QString &text, const QFont &font, int width, int lines) {
    const auto count = [&](const QString &part) {
        QTextLayout layout(QString(part).replace(QLatin1Char('\n'), QChar::LineSeparator), font);
        layout.beginLayout();
        int made = 0;
        for (; made < lines; ++made) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) {
                break;
            }
            line.setLineWidth(width);
        }
        layout.endLayout();
        return made;
    };
    constexpr qsizetype prefix = 512;
    // A text of 300 characters is measured once, as a whole. For a longer one the first 512
    // characters usually settle it; if they make fewer than `lines` lines, the whole text is
    // measured after all.
    if (text.size() > prefix) {
        // A prefix filling every line fills them in the whole text too.
        if (const int made = count(text.left(prefix)); made == lines) {
            return made;
        }
    }
    return count(text);
}

// Uses the same line spacing by which paint() moves down after each line.
int textHeight(int lines, const QFont &font) {
    return lines * QFontMetrics(font).lineSpacing();
}

} // namespace

ArenaHistoryListModel::ArenaHistoryListModel(std::string locale, std::string timeZone,
                                             QObject *parent)
    : QAbstractListModel(parent)
    , m_locale(std::move(locale))
    , m_timeZone(std::move(timeZone)) {}

// Both vectors change together between each begin and end call, so rowCount() and the cached rows
// are right whenever a view asks in between steps.
void ArenaHistoryListModel::setSessions(
    const std::vector<persistence::ArenaSessionRecord> &sessions) {
    // Rows of comparisons no longer listed go, a run of neighbours at a time from the bottom.
    std::unordered_set<std::string> listed;
    listed.reserve(sessions.size());
    for (const auto &record : sessions) {
        listed.insert(record.id);
    }
    // Going upwards keeps the positions still to be checked valid. With rows A B C D and a new
    // list A D, D stays, C is not listed, the run grows to B, and rows 1 to 2 are removed in one
    // step; the loop then goes on at A.
    for (int last = static_cast<int>(m_records.size()) - 1; last >= 0; --last) {
        if (listed.contains(m_records[static_cast<std::size_t>(last)].id)) {
            continue;
        }
        int first = last;
        while (first > 0 && !listed.contains(m_records[static_cast<std::size_t>(first - 1)].id)) {
            --first;
        }
        beginRemoveRows({}, first, last);
        m_records.erase(m_records.begin() + first, m_records.begin() + last + 1);
        m_rows.erase(m_rows.begin() + first, m_rows.begin() + last + 1);
        endRemoveRows();
        last = first;
    }
    // What stays is in the store's order; new comparisons come in between, a run at a time, and
    // the rest change in place. Only an order that changed makes the list anew.
    std::unordered_set<std::string> kept;
    kept.reserve(m_records.size());
    for (const auto &record : m_records) {
        kept.insert(record.id);
    }
    // `row` walks the model and `next` the new list. With rows A D and a new list A N D, A matches
    // and both advance, N is inserted at row 1 and `row` moves past it to 2, where D matches
    // again.
    std::size_t row = 0;
    for (std::size_t next = 0; next < sessions.size();) {
        if (row < m_records.size() && m_records[row].id == sessions[next].id) {
            if (!(m_records[row] == sessions[next])) {
                m_records[row] = sessions[next];
                // Drops the cached texts and height. This has to precede dataChanged, since a view
                // may answer the signal by asking for them again.
                m_rows[row] = {};
                const auto changed = index(static_cast<int>(row));
                Q_EMIT dataChanged(changed, changed);
            }
            ++row;
            ++next;
            continue;
        }
        // The record is in the model but not at this row, so the order differs: rows A B against a
        // new list B A end here at once. A reset makes views forget their selection, which is why
        // it is the last resort.
        if (kept.contains(sessions[next].id)) {
            beginResetModel();
            m_records = sessions;
            m_rows.assign(sessions.size(), Shown{});
            endResetModel();
            return;
        }
        std::size_t end = next;
        while (end < sessions.size() && !kept.contains(sessions[end].id)) {
            ++end;
        }
        const auto at = static_cast<std::ptrdiff_t>(row);
        const auto count = static_cast<std::ptrdiff_t>(end - next);
        // Qt expects the last row inclusive: three new records at row 2 are announced as 2 to 4.
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(row + (end - next)) - 1);
        m_records.insert(m_records.begin() + at,
                         sessions.begin() + static_cast<std::ptrdiff_t>(next),
                         sessions.begin() + static_cast<std::ptrdiff_t>(end));
        m_rows.insert(m_rows.begin() + at, static_cast<std::size_t>(count), Shown{});
        endInsertRows();
        row += end - next;
        next = end;
    }
}

// Formats a row when it is first asked for, so rows that are never shown cost nothing. The
// position must be in range, and the reference holds only until the next setSessions().
const ArenaHistoryRow &ArenaHistoryListModel::row(std::size_t position) const {
    auto &shown = m_rows[position];
    if (!shown.row) {
        shown.row = arenaHistoryRow(m_records[position], m_locale, m_timeZone);
    }
    return *shown.row;
}

// Keeps one height per row, for the width it was last measured at. Going from 300 to 400 wide
// measures the row once more, and further calls at 400 return the stored value. An index outside
// the list has no place to store a height, so it is measured each time.
int ArenaHistoryListModel::rowHeight(const QModelIndex &index, int width,
                                     const std::function<int()> &measure) const {
    if (!record(index)) {
        return measure();
    }
    auto &shown = m_rows[static_cast<std::size_t>(index.row())];
    if (shown.measuredWidth != width) {
        shown.height = measure();
        shown.measuredWidth = width;
    }
    return shown.height;
}

// Serves as the range check for data() and rowHeight(), with null for an invalid index. The
// pointer leads into m_records, so it must not be kept across setSessions().
const persistence::ArenaSessionRecord *
ArenaHistoryListModel::record(const QModelIndex &index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount()) {
        return nullptr;
    }
    return &m_records[static_cast<std::size_t>(index.row())];
}

// A flat list: rows have no children, so any valid parent gives 0.
int ArenaHistoryListModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ArenaHistoryListModel::data(const QModelIndex &index, int role) const {
    if (!record(index)) {
        return {};
    }
    // The local name hides the method of the same name, hence the explicit `this`.
    const auto &row = this->row(static_cast<std::size_t>(index.row()));
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return row.title;
    case Qt::AccessibleDescriptionRole:
        return QStringLiteral("Opens the comparison");
    case identifierRole:
        return QStringLiteral("arena-session-row");
    case sessionIDRole:
        return QString::fromStdString(m_records[static_cast<std::size_t>(index.row())].id);
    case promptRole:
        return row.prompt;
    case dateRole:
        return row.date;
    case blindRole:
        return row.blind;
    default:
        return {};
    }
}

void ArenaHistoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    const auto scheme = design::ZorvaAppearance::of(option.widget).colorScheme();
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    // Half the gap is left free above the card and half below. With a gap of 4, each card gives up
    // 2 on both sides and neighbours stand 4 apart.
    const QRectF card = QRectF(option.rect).adjusted(0, historyGap / 2.0, 0, -historyGap / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(card, design::ZorvaRadius::md, design::ZorvaRadius::md);
    painter->fillPath(shape, ZorvaColor::surface.resolve(scheme));
    if (option.state & QStyle::State_Selected) {
        painter->setPen(QPen(ZorvaColor::accentFill.resolve(scheme), 1.5));
        painter->drawPath(shape);
    }

    const int width = option.rect.width() - 2 * historyPadding;
    int y = static_cast<int>(card.top()) + historyPadding;
    const int x = option.rect.left() + historyPadding;
    // Moves y down by the lines actually drawn plus one gap, so a one-line title pulls the prompt
    // and the badges up. sizeHint() counts lines in the same way.
    const auto drawLines = [&](const QString &text, const QFont &font, const QColor &color) {
        painter->setFont(font);
        painter->setPen(color);
        const QFontMetrics metrics(font);
        for (const auto &line : wrapped(text, font, width, historyTextLines)) {
            // drawText() takes the baseline, so the ascent is added to put the top of the line at
            // y.
            painter->drawText(QPoint(x, y + metrics.ascent()), line);
            y += metrics.lineSpacing();
        }
        y += historyGap;
    };
    drawLines(index.data(Qt::DisplayRole).toString(), ZorvaFont::bodyEmphasis(),
              ZorvaColor::textPrimary.resolve(scheme));
    drawLines(index.data(ArenaHistoryListModel::promptRole).toString(), ZorvaFont::caption(),
              ZorvaColor::textSecondary.resolve(scheme));

    const QString date = index.data(ArenaHistoryListModel::dateRole).toString();
    const QSizeF dateSize = design::ZorvaBadge::measure(date, true);
    design::ZorvaBadge::paint(*painter, QRectF(QPointF(x, y), dateSize), date,
                              QStringLiteral("calendar"), design::ZorvaBadge::Tone::neutral,
                              scheme);
    // Placed by the measured width of the date badge, so it follows dates of any length.
    if (index.data(ArenaHistoryListModel::blindRole).toBool()) {
        const QString blind = QStringLiteral("Blind");
        design::ZorvaBadge::paint(*painter,
                                  QRectF(QPointF(x + dateSize.width() + historyGap, y),
                                         design::ZorvaBadge::measure(blind, true)),
                                  blind, QStringLiteral("eye.slash"),
                                  design::ZorvaBadge::Tone::accent, scheme);
    }
    painter->restore();
}

QSize ArenaHistoryDelegate::sizeHint(const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
    const auto measure = [&] {
        // A row without a width yet is measured as 200 wide, since 0 less both paddings would be
        // negative.
        const int width = std::max(option.rect.width(), 200) - 2 * historyPadding;
        const int title = textHeight(lineCount(index.data(Qt::DisplayRole).toString(),
                                               ZorvaFont::bodyEmphasis(), width, historyTextLines),
                                     ZorvaFont::bodyEmphasis());
        const int prompt =
            textHeight(lineCount(index.data(ArenaHistoryListModel::promptRole).toString(),
                                 ZorvaFont::caption(), width, historyTextLines),
                       ZorvaFont::caption());
        const int badge = static_cast<int>(
            std::ceil(design::ZorvaBadge::measure(
                          index.data(ArenaHistoryListModel::dateRole).toString(), true)
                          .height()));
        // Adds up what paint() uses: padding above and below the content, a gap after the title
        // and one after the prompt, and a last gap for the two halves left outside the card.
        return 2 * historyPadding + title + prompt + badge + 2 * historyGap + historyGap;
    };
    // The list measures every row again whenever one comes or goes: a row keeps its height.
    const auto *model = qobject_cast<const ArenaHistoryListModel *>(index.model());
    // An index from a different model, such as a proxy, fails the cast and is measured on each
    // call; the result is the same, only slower.
    const int height =
        model != nullptr ? model->rowHeight(index, option.rect.width(), measure) : measure();
    // However little text there is, the row keeps a minimum height.
    return {option.rect.width(), std::max(height, historyMinimumHeight)};
}

} // namespace zorva::ui
