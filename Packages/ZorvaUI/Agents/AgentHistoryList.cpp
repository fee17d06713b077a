/*
 * Turns stored runs into list rows and paints them with one hidden run row instead of a widget per
 * run. Runs enter through setRuns; the view then asks the delegate for sizes and painting, and the
 * delegate goes back to the model for the record. Measured heights are kept in the model beside
 * the runs, so m_runs and m_heights must keep the same length and order. The row after the last
 * run is the footer: run() gives null for it, and data, flags and the delegate take that null as
 * the sign for the footer.
 */
#include "ZorvaUI/Agents/AgentHistoryList.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaColor.hpp"
#include "ZorvaDesign/Tokens/ZorvaFont.hpp"
#include "ZorvaDesign/Tokens/ZorvaRadius.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaUI/Agents/AgentRunRow.hpp"
#include "ZorvaUI/Shared/ViewText.hpp"

#include <QFontMetrics>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <unordered_set>

namespace zorva::ui {
namespace {

using design::ZorvaColor;
using design::ZorvaFont;

const int historyRowGap = design::pixels(design::ZorvaSpace::xs);
const int historyRowPadding = design::pixels(design::ZorvaSpace::md);
const int historyFooterTop = design::pixels(design::ZorvaSpace::sm);

// The footer's text laid out in `width`.
QRect historyFooterRect(int width) {
    const QFontMetrics metrics(ZorvaFont::footnote());
    // The height of 10'000 only gives the text room to wrap; the width is what decides the number
    // of lines. The side padding must match the one in paint, or the measured lines differ from
    // the drawn ones.
    return metrics.boundingRect(QRect(0, 0, std::max(width, 1) - 2 * historyRowPadding, 10'000),
                                Qt::TextWordWrap, AgentHistoryListModel::footer());
}

} // namespace

AgentHistoryListModel::AgentHistoryListModel(bool showsProfile, QObject *parent)
    : QAbstractListModel(parent)
    , m_showsProfile(showsProfile) {}

QString AgentHistoryListModel::footer() {
    return QStringLiteral("Stored on this ") + toQString(core::DeviceName::noun) +
           QStringLiteral(" only. Secrets found in arguments and results were masked before "
                          "being saved.");
}

// With A, B, C held and A, C given, kept is A, C and equals the given list, so only row 1 is
// removed and the view keeps its place. A new run, another order or a record that no longer
// compares equal makes kept differ, and the model is reset.
void AgentHistoryListModel::setRuns(const std::vector<persistence::AgentRunRecord> &runs) {
    // Only removals: the rows of the runs gone leave, and the rest keeps its place.
    std::unordered_set<std::string> listed;
    for (const auto &run : runs) {
        listed.insert(run.id);
    }
    std::vector<persistence::AgentRunRecord> kept;
    for (const auto &run : m_runs) {
        if (listed.contains(run.id)) {
            kept.push_back(run);
        }
    }
    // An empty list is reset too, because the footer leaves with the last run: the row count falls
    // from 2 to 0, which removing one row would not announce.
    if (kept != runs || runs.empty()) {
        beginResetModel();
        m_runs = runs;
        // A fresh entry has the width -1, which matches no width the delegate asks for, so every
        // height is measured again.
        m_heights.assign(runs.size(), Measured{});
        endResetModel();
        return;
    }
    // Goes from the bottom up, so that erasing a row does not shift the ones still to be checked.
    for (int row = static_cast<int>(m_runs.size()) - 1; row >= 0; --row) {
        if (!listed.contains(m_runs[static_cast<std::size_t>(row)].id)) {
            beginRemoveRows({}, row, row);
            m_runs.erase(m_runs.begin() + row);
            m_heights.erase(m_heights.begin() + row);
            endRemoveRows();
        }
    }
}

// The pointer leads into m_runs and holds only until the next setRuns changes it; whatever waits
// for the user needs a copy.
const persistence::AgentRunRecord *AgentHistoryListModel::run(const QModelIndex &index) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= static_cast<int>(m_runs.size())) {
        return nullptr;
    }
    return &m_runs[static_cast<std::size_t>(index.row())];
}

int AgentHistoryListModel::rowCount(const QModelIndex &parent) const {
    if (parent.isValid() || m_runs.empty()) {
        return 0;
    }
    // One more than the runs, for the footer: three runs make four rows, and row 3 is the footer.
    return static_cast<int>(m_runs.size()) + 1;
}

QVariant AgentHistoryListModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const persistence::AgentRunRecord *shown = run(index);
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        return shown ? AgentRunRow::spokenName(*shown, m_showsProfile) : footer();
    case Qt::AccessibleDescriptionRole:
        return shown ? QVariant(QStringLiteral("Opens the audit trail")) : QVariant();
    case identifierRole:
        return shown ? QStringLiteral("agent-history-run") : QStringLiteral("agent-history-footer");
    case runIDRole:
        return shown ? QVariant(toQString(shown->id)) : QVariant();
    default:
        return {};
    }
}

Qt::ItemFlags AgentHistoryListModel::flags(const QModelIndex &index) const {
    // The footer stays enabled but cannot be selected.
    return run(index) ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::ItemIsEnabled;
}

AgentHistoryDelegate::AgentHistoryDelegate(QWidget *list)
    : QStyledItemDelegate(list) {
    // The list owns this row and may destroy it before the delegate goes, so m_stamp is a QPointer
    // that paint and sizeHint check.
    m_stamp = new AgentRunRow(persistence::AgentRunRecord{}, false, list);
    m_stamp->setObjectName(QStringLiteral("agent-history-painter"));
    m_stamp->setAttribute(Qt::WA_DontShowOnScreen);
    m_stamp->hide();
}

AgentHistoryDelegate::~AgentHistoryDelegate() = default;

// Each call refills the same row, so the result must be used before the next call.
AgentRunRow &AgentHistoryDelegate::stamp(const persistence::AgentRunRecord &run, bool showsProfile,
                                         int width) const {
    m_stamp->setRun(run, showsProfile);
    const int inner = std::max(width - 2 * historyRowPadding, 1);
    m_stamp->resize(inner, m_stamp->heightForWidth(inner));
    // A hidden widget is not laid out by itself after a resize; without this the children would
    // keep the places they had for the previous run.
    if (QLayout *layout = m_stamp->layout()) {
        layout->activate();
    }
    return *m_stamp;
}

void AgentHistoryDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                                 const QModelIndex &index) const {
    const auto *model = qobject_cast<const AgentHistoryListModel *>(index.model());
    const auto scheme = design::ZorvaAppearance::of(option.widget).colorScheme();
    const persistence::AgentRunRecord *run = model != nullptr ? model->run(index) : nullptr;
    painter->save();
    if (run == nullptr || !m_stamp) {
        painter->setFont(ZorvaFont::footnote());
        painter->setPen(ZorvaColor::textTertiary.resolve(scheme));
        painter->drawText(
            option.rect.adjusted(historyRowPadding, historyFooterTop, -historyRowPadding, 0),
            Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, AgentHistoryListModel::footer());
        painter->restore();
        return;
    }
    painter->setRenderHint(QPainter::Antialiasing);
    // Half the gap lies above the card and half below, so neighbouring cards stand one full gap
    // apart; sizeHint adds that gap once.
    const QRectF card =
        QRectF(option.rect).adjusted(0, historyRowGap / 2.0, 0, -historyRowGap / 2.0);
    QPainterPath shape;
    shape.addRoundedRect(card, design::ZorvaRadius::md, design::ZorvaRadius::md);
    painter->fillPath(shape, ZorvaColor::surface.resolve(scheme));
    if (option.state & (QStyle::State_Selected | QStyle::State_HasFocus)) {
        painter->setPen(QPen(ZorvaColor::accentFill.resolve(scheme), 1.5));
        painter->drawPath(shape);
    }
    AgentRunRow &row = stamp(*run, model->showsProfile(), option.rect.width());
    painter->translate(option.rect.left() + historyRowPadding, card.top() + historyRowPadding);
    // DrawChildren alone leaves out the row's own background, so the card painted above shows
    // through.
    row.render(painter, QPoint(), QRegion(), QWidget::DrawChildren);
    painter->restore();
}

QSize AgentHistoryDelegate::sizeHint(const QStyleOptionViewItem &option,
                                     const QModelIndex &index) const {
    // A narrow or still empty rectangle is measured as 200 wide.
    const int width = std::max(option.rect.width(), 200);
    const auto *model = qobject_cast<const AgentHistoryListModel *>(index.model());
    const persistence::AgentRunRecord *run = model != nullptr ? model->run(index) : nullptr;
    if (run == nullptr || !m_stamp) {
        return {width, historyFooterTop + historyFooterRect(width).height() + historyRowPadding};
    }
    // The measuring function runs only when the width differs from the kept one, which spares
    // laying out the row on every size request.
    const int height = model->rowHeight(index, width, [&] {
        return stamp(*run, model->showsProfile(), width).height() + 2 * historyRowPadding +
               historyRowGap;
    });
    return {width, height};
}

} // namespace zorva::ui
