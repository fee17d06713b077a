#pragma once

#include "ZorvaUI/Models/Hub/LocalModelDetailContent.hpp"

#include <QWidget>

#include <functional>
#include <optional>

namespace zorva::design {
class NoticeCard;
} // namespace zorva::design

namespace zorva::ui {

// The place of one optional notice of the sheet. A notice card is made only when the notice
// shown changes; with none the place is hidden.
class DetailNoticeSlot final : public QWidget {
    Q_OBJECT

public:
    explicit DetailNoticeSlot(QWidget *parent = nullptr);

    // `action` runs the notice's action button, when the notice has one.
    void setNotice(const std::optional<DetailNotice> &notice, std::function<void()> action = {});
    [[nodiscard]] design::NoticeCard *card() const { return m_card; }

private:
    std::optional<DetailNotice> m_notice;
    design::NoticeCard *m_card = nullptr;
};

} // namespace zorva::ui
