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

// A column of rows made as they come into the view of the scroll area around it (and half a
// view ahead), top first, so that a list of thousands costs what a screen of it costs; the rows
// not made yet keep the made rows' mean height each below. Given its items again, it keeps the
// row of every item still listed and shows the item in it.
class RowsInView : public QWidget {
    Q_OBJECT

public:
    struct Items {
        std::size_t count = 0;
        // The identity of the item at an index: a kept row follows its item.
        std::function<std::string(std::size_t)> key;
        std::function<QWidget *(std::size_t)> make;
        // Shows the item at an index in the row made for its key.
        std::function<void(QWidget &, std::size_t)> refresh;
    };

    explicit RowsInView(int spacing = 0, QWidget *parent = nullptr);
    ~RowsInView() override;
    RowsInView(const RowsInView &) = delete;
    RowsInView &operator=(const RowsInView &) = delete;

    void setItems(Items items);
    // The rows made so far, in list order.
    [[nodiscard]] const std::vector<QWidget *> &madeRows() const noexcept { return m_made; }
    [[nodiscard]] std::size_t count() const noexcept { return m_items.count; }

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    [[nodiscard]] QScrollArea *area();
    // True once the scroll area around has been placed and shows.
    [[nodiscard]] bool placed();
    // How far down, in this widget's coordinates, the rows should reach.
    [[nodiscard]] int wantedBottom();
    [[nodiscard]] int rowHeight(QWidget &row) const;
    [[nodiscard]] int measureWidth();
    void fillSoon();
    void fill();
    void remeasure();
    void append(QWidget *row, std::string key);
    void estimateRest();

    Items m_items;
    QVBoxLayout *m_layout;
    QSpacerItem *m_rest;
    int m_spacing;
    std::vector<QWidget *> m_made;
    std::vector<std::string> m_keys;
    // The made rows' heights, spacing included, at `m_measuredAt`.
    int m_madeHeight = 0;
    int m_measuredAt = -1;
    QPointer<QScrollArea> m_area;
    bool m_fillQueued = false;
};

} // namespace zorva::ui
