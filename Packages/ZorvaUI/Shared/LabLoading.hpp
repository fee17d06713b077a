#pragma once

#include <QWidget>

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// The "in progress" placeholder of a section: an indeterminate indicator beside a line of text,
// centred, at least 120 high; read as one element.
class LabLoading final : public QWidget {
    Q_OBJECT

public:
    static constexpr int smallestHeight = 120;

    explicit LabLoading(const QString &text, QWidget *parent = nullptr);

    [[nodiscard]] design::ZorvaText *textView() const noexcept { return m_text; }

private:
    design::ZorvaText *m_text;
};

} // namespace zorva::ui
