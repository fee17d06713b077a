#pragma once

#include "ZorvaUI/Shared/RowsInView.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace zorva::ui {

class ProjectRow;

// The projects' lists: project rows made as they come into view (see `RowsInView`).
class ProjectRowList final : public RowsInView {
    Q_OBJECT

public:
    struct Items {
        std::size_t count = 0;
        // The identity of the item at an index: a kept row follows its item.
        std::function<std::string(std::size_t)> key;
        std::function<ProjectRow *(std::size_t)> make;
        // Shows the item at an index in the row made for its key.
        std::function<void(ProjectRow &, std::size_t)> refresh;
    };

    explicit ProjectRowList(QWidget *parent = nullptr);

    void setItems(Items items);
    // The rows made so far, in list order.
    [[nodiscard]] std::vector<ProjectRow *> rows() const;
};

} // namespace zorva::ui
