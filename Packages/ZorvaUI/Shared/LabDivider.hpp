#pragma once

#include <QWidget>

namespace zorva::ui {

// A 1-point horizontal rule in the stroke colour; hidden from assistive technology.
class LabDivider final : public QWidget {
    Q_OBJECT

public:
    explicit LabDivider(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zorva::ui
