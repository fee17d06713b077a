#pragma once

#include <QWidget>

class QScrollArea;
class QVBoxLayout;

namespace zorva::design {
class Starfield;
} // namespace zorva::design

namespace zorva::ui {

// The frame of a Lab page: its title (the window title of the page), a scrolling column of
// sections 20 apart with a margin of 16, and the still star backdrop behind. Scrolling has no
// keyboard to dismiss on the desktop. Each Lab page is one.
class LabPage : public QWidget {
    Q_OBJECT

public:
    explicit LabPage(const QString &title, QWidget *parent = nullptr);

    // Appends a section under the ones added before.
    void addSection(QWidget *section);
    [[nodiscard]] QVBoxLayout *column() const noexcept { return m_column; }
    [[nodiscard]] QScrollArea *scrollArea() const noexcept { return m_scroll; }
    // The backdrop, density 0.4 unless a page sets its own.
    [[nodiscard]] design::Starfield *backdrop() const noexcept { return m_backdrop; }
    // What the navigation bar shows on its trailing side while the page is on top; the page
    // keeps it.
    [[nodiscard]] QWidget *trailingItem() const noexcept { return m_trailing; }

protected:
    void setTrailingItem(QWidget *item) { m_trailing = item; }

private:
    QWidget *m_trailing = nullptr;
    QScrollArea *m_scroll;
    QVBoxLayout *m_column;
    design::Starfield *m_backdrop;
};

} // namespace zorva::ui
