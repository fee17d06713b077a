#pragma once

#include "ZorvaDesign/Components/NoticeCard.hpp"
#include "ZorvaLocal/HubDiscovery/HubError.hpp"

#include <QString>

#include <functional>

namespace zorva::ui {

// A failed Hub search or inspection as a notice with "Try again".
class HubErrorCard final : public design::NoticeCard {
    Q_OBJECT

public:
    struct Content {
        design::NoticeCard::Kind kind;
        QString title;
        QString message;
        friend bool operator==(const Content &, const Content &) = default;
    };

    HubErrorCard(const local::HubError &error, std::function<void()> retry,
                 QWidget *parent = nullptr);

    // The kind and title by the error's case, the error's sentence as message.
    [[nodiscard]] static Content content(const local::HubError &error);
};

} // namespace zorva::ui
