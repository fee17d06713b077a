#pragma once

#include <QLayout>
#include <QList>
#include <QPointF>
#include <QSizeF>

#include <vector>

namespace zorva::design {

// Places its items left to right at their ideal sizes and wraps them into further rows, rows
// top-aligned; `spacing` separates items and rows alike. Keeps no cache.
class FlowLayout : public QLayout {
    Q_OBJECT

public:
    struct Arrangement {
        QSizeF size;
        std::vector<QPointF> origins;
    };

    explicit FlowLayout(double spacing = 8, QWidget *parent = nullptr);
    ~FlowLayout() override;

    // Where each item of the given ideal sizes goes within `width` (infinite: one row). An item
    // that ends exactly at the width stays; one wider than the width stands alone and overflows.
    static Arrangement arrange(double width, const std::vector<QSizeF> &sizes, double spacing);

    [[nodiscard]] double flowSpacing() const { return m_spacing; }

    void addItem(QLayoutItem *item) override;
    [[nodiscard]] int count() const override { return static_cast<int>(m_items.size()); }
    [[nodiscard]] QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    [[nodiscard]] Qt::Orientations expandingDirections() const override { return {}; }
    [[nodiscard]] bool hasHeightForWidth() const override { return true; }
    [[nodiscard]] int heightForWidth(int width) const override;
    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    [[nodiscard]] std::vector<QSizeF> idealSizes() const;
    [[nodiscard]] Arrangement arrangeInside(double width) const;

    double m_spacing;
    QList<QLayoutItem *> m_items;
};

} // namespace zorva::design
