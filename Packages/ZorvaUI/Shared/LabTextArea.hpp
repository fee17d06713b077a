#pragma once

#include <QPlainTextEdit>

namespace zorva::ui {

// A multi-line text input on a sunken rounded field with a hairline border. Its placeholder, in
// the tertiary text colour, shows only while there is no text at all (spaces count as text).
// `label` names it to accessibility and is not drawn; callers give it an identifier.
class LabTextArea final : public QPlainTextEdit {
    Q_OBJECT

public:
    LabTextArea(const QString &label, const QString &placeholder, int minHeight, bool mono,
                QWidget *parent = nullptr);

    // Whether the placeholder is drawn now.
    [[nodiscard]] bool showsPlaceholder() const;

protected:
    bool event(QEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void applyColors();
};

} // namespace zorva::ui
