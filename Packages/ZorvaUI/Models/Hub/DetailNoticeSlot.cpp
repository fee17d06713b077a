/*
 * Shows at most one notice card in a column without margins, putting a new card in place whenever
 * a different notice arrives and hiding the whole widget when there is none.
 */
#include "ZorvaUI/Models/Hub/DetailNoticeSlot.hpp"

#include "ZorvaDesign/Components/NoticeCard.hpp"

#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

DetailNoticeSlot::DetailNoticeSlot(QWidget *parent)
    : QWidget(parent) {
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setVisible(false);
}

void DetailNoticeSlot::setNotice(const std::optional<DetailNotice> &notice,
                                 std::function<void()> action) {
    // An equal notice keeps the card already shown together with the action that card was made
    // with; the `action` passed along this time is not used.
    if (notice == m_notice) {
        return;
    }
    m_notice = notice;
    if (m_card) {
        // Its own button may be running this: deleted later, nameless and hidden meanwhile.
        m_card->hide();
        m_card->setObjectName(QString());
        layout()->removeWidget(m_card);
        m_card->deleteLater();
        m_card = nullptr;
    }
    if (notice) {
        m_card = new design::NoticeCard(notice->kind, notice->title, notice->message,
                                        notice->actionTitle,
                                        notice->actionTitle ? std::move(action) : nullptr, this);
        m_card->setObjectName(notice->name);
        layout()->addWidget(m_card);
    }
    setVisible(notice.has_value());
}

} // namespace zorva::ui
