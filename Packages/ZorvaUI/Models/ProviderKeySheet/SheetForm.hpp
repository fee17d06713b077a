#pragma once

// The pieces the key and endpoint sheets are built from beside the shared form sections: a
// secure key field, buttons that Return never presses, the sheet's frame.

#include <QLineEdit>
#include <QString>
#include <QWidget>

class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace zorva::design {
class ZorvaText;
} // namespace zorva::design

namespace zorva::ui {

// A line edit for a secret: masked, marked sensitive and hidden to input methods, without
// predictions; copying, cutting and dragging out stay off, as for every password field.
class SecureKeyField final : public QLineEdit {
    Q_OBJECT

public:
    explicit SecureKeyField(QWidget *parent = nullptr);

    // Empties the field; the cleared text leaves no undo step behind.
    void clearKey();
    // The text handed over, the field emptied.
    [[nodiscard]] QString takeKey();
};

// A push button that is never a default button, with an optional symbol.
QPushButton *sheetButton(const QString &title, const QString &symbol, const char *name,
                         QWidget *parent);
// A small indeterminate progress indicator, read by assistive tools as `accessibleName`.
QProgressBar *busyIndicator(const char *name, const QString &accessibleName, QWidget *parent);
// The sheet's frame: a bar with the leading button, the title and the trailing widget, and a
// scrolling form whose column the sections go into.
QVBoxLayout *sheetFrame(QWidget &sheet, QWidget *leading, design::ZorvaText *title,
                        QWidget *trailing);

// UTF-8 of a QString, and back.
[[nodiscard]] std::string utf8(const QString &text);
[[nodiscard]] QString qtext(std::string_view text);

} // namespace zorva::ui
