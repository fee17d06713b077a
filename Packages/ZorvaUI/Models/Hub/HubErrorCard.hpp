#pragma once

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaLocal/HubDiscovery/HubError.hpp"

#include <QString>

#include <functional>

namespace zorva::ui {

// A failed Hub search or inspection: a notice whose kind and title follow the failure, the
// failure's sentence as message and "Try again".
class HubErrorCard final : public design::NoticeCard {
    Q_OBJECT

public:
    HubErrorCard(const local::HubError &error, std::function<void()> retry,
                 QWidget *parent = nullptr);

    [[nodiscard]] static design::NoticeCard::Kind noticeKind(const local::HubError &error);
    [[nodiscard]] static QString noticeTitle(const local::HubError &error);
};

} // namespace zorva::ui
