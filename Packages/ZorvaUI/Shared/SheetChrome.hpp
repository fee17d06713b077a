#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

#include <optional>

class QLabel;

namespace zorva::ui {

// The pieces the chat screen's sheets are built from: the bar with the title and the sheet's
// buttons, a hairline divider, and a toggle drawn as a button that stays highlighted while on.

// A borderless bar button: an optional symbol and a label in the accent colour, at least 44
// points high. Tab focus, Space, the keyboard focus ring; never a default button.
class SheetButton final : public QAbstractButton {
    Q_OBJECT

public:
    SheetButton(const QString &text, std::optional<QString> symbol = std::nullopt,
                QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    std::optional<QString> m_symbol;
};

// The sheet's top bar: the cancellation button on the leading side, the title in the middle and
// the primary button (if any) on the trailing side.
class SheetBar final : public QWidget {
    Q_OBJECT

public:
    SheetBar(const QString &title, QAbstractButton *leading, QAbstractButton *trailing = nullptr,
             QWidget *parent = nullptr);

    [[nodiscard]] QLabel *title() const { return m_title; }

private:
    QLabel *m_title;
};

// A one-point horizontal line in a token colour.
class Divider final : public QWidget {
    Q_OBJECT

public:
    explicit Divider(design::DynamicColor color = design::ZorvaColor::stroke,
                     QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    design::DynamicColor m_color;
};

// A checkable button in a token font: raised while off, accent-tinted while on.
class ToggleChip final : public QAbstractButton {
    Q_OBJECT

public:
    ToggleChip(const QString &text, QFont font, QWidget *parent = nullptr);

    [[nodiscard]] QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;

private:
    QFont m_font;
};

// Fills a widget with a token colour in the current scheme; sheets paint their page with it.
void paintPage(QWidget &widget, const design::DynamicColor &color);

// Closes the sheet the widget is in (the widget itself when it stands alone).
void dismissSheet(QWidget &content);

} // namespace zorva::ui
