#pragma once

#include <QWidget>

class QLayout;
class QVBoxLayout;

namespace zorva::ui {

// A column without margins whose items stand `spacing` points apart.
QVBoxLayout *agentColumn(QWidget *owner, double spacing);

// Takes every item out of the layout; its widgets are hidden and deleted later, since one of
// them may be running the press that led here.
void clearLater(QLayout *layout);

// A rule 1 pixel high in the stroke colour, as wide as its place.
class AgentRule final : public QWidget {
    Q_OBJECT

public:
    explicit AgentRule(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zorva::ui
