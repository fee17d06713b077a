#pragma once

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class QScrollArea;
class QSpacerItem;
class QVBoxLayout;

namespace zorva::ui {

class ProjectRow;

// A column of rows made as they come into the view of the scroll area around it (and half a
// view ahead), top first, so that a list of thousands costs what a screen of it costs; the rows
// not made yet keep their estimated height below. Given its items again, it keeps the row of
// every item still listed and shows the item in it.
class ProjectRowList final : public QWidget {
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
    ~ProjectRowList() override;
    ProjectRowList(const ProjectRowList &) = delete;
    ProjectRowList &operator=(const ProjectRowList &) = delete;

    void setItems(Items items);
    // The rows made so far, in list order.
    [[nodiscard]] const std::vector<ProjectRow *> &rows() const noexcept { return m_made; }
    [[nodiscard]] std::size_t count() const noexcept { return m_items.count; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] QScrollArea *area();
    // How far down, in this widget's coordinates, the rows should reach.
    [[nodiscard]] int wantedBottom();
    [[nodiscard]] int rowHeight(ProjectRow &row) const;
    [[nodiscard]] int measureWidth();
    void fillSoon();
    void fill();
    void remeasure();
    void append(ProjectRow *row, std::string key);
    void estimateRest();

    Items m_items;
    QVBoxLayout *m_layout;
    QSpacerItem *m_rest;
    std::vector<ProjectRow *> m_made;
    std::vector<std::string> m_keys;
    // The made rows' heights at `m_measuredAt`, and the first one's, which the rest are
    // estimated at.
    int m_madeHeight = 0;
    int m_measuredAt = -1;
    int m_estimate = 0;
    QPointer<QScrollArea> m_area;
    bool m_fillQueued = false;
};

} // namespace zorva::ui
