#pragma once

#include <QWidget>

#include <vector>

class QAbstractButton;
class QButtonGroup;

namespace zorva::design {

// A row of mutually exclusive segments on a sunken track, the chosen one raised: the control for
// picking one of a few modes. Each segment takes Tab focus and is read by its title; Left and
// Right move the choice.
class SegmentedControl final : public QWidget {
    Q_OBJECT

public:
    explicit SegmentedControl(const std::vector<QString> &titles, QWidget *parent = nullptr);

    [[nodiscard]] int current() const noexcept { return m_current; }
    // Chooses `index` (ignored outside the segments), signalling only a change.
    void setCurrent(int index);
    [[nodiscard]] QAbstractButton *segment(int index) const;
    [[nodiscard]] int count() const noexcept { return static_cast<int>(m_segments.size()); }

Q_SIGNALS:
    void currentChanged(int index);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    std::vector<QAbstractButton *> m_segments;
    QButtonGroup *m_group;
    int m_current = 0;
};

} // namespace zorva::design
