#pragma once

#include <QLineEdit>

namespace zorva::ui {

// The studio's one-line text field: body text on the sunken fill in a rounded rectangle of
// radius 12, at least 44 high, with or without the hairline border.
class PromptStudioField final : public QLineEdit {
    Q_OBJECT

public:
    PromptStudioField(const QString &placeholder, const QFont &font, bool bordered,
                      QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();

    bool m_bordered;
};

// Holds a text area at its minimum height rather than the editor's large default; longer text
// scrolls inside it.
void keepAtMinimumHeight(QWidget &area);

} // namespace zorva::ui
