#pragma once

#include <QPointer>
#include <QWidget>

class QLayout;
class QVBoxLayout;

namespace zorva::ui {

class ExportedFile;

// A column without margins whose items stand `spacing` points apart.
QVBoxLayout *agentColumn(QWidget *owner, double spacing);

// Takes every item out of the layout; its widgets are hidden and deleted later, since one of
// them may be running the press that led here.
void clearLater(QLayout *layout);

// Opens the share sheet over `owner` on the exported file, closing the one `sheet` holds.
void shareExported(QWidget &owner, const ExportedFile &file, QPointer<QWidget> &sheet);

// A rule 1 pixel high in the stroke colour, as wide as its place.
class AgentRule final : public QWidget {
    Q_OBJECT

public:
    explicit AgentRule(QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zorva::ui
