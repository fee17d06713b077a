#pragma once

#include "ZorvaDesign/Tokens/ZorvaColor.hpp"

#include <QAbstractButton>
#include <QString>
#include <QWidget>

class QLabel;

namespace zorva::ui {

// The pieces the chat screen's sheets are built from: the bar with the title and the sheet's
// buttons (`design::SheetButton`), a hairline divider. Toggles are `design::ToggleChip`.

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

// Fills a widget with a token colour in the current scheme; sheets paint their page with it.
void paintPage(QWidget &widget, const design::DynamicColor &color);

// Closes the sheet the widget is in (the widget itself when it stands alone).
void dismissSheet(QWidget &content);

} // namespace zorva::ui
