#pragma once

#include "ZorvaUI/Shell/ZorvaPlatform.hpp"

#include <QSize>
#include <QString>

#include <functional>

class QAbstractItemView;
class QDialog;
class QImage;
class QLabel;
class QLineEdit;
class QToolBar;
class QToolButton;
class QWidget;

namespace zorva::ui {

// One vocabulary for presentation details that differ by platform. Each takes the widget and
// returns it; the ones that change nothing on the desktop still let a screen state its intent.

// A sheet's title bar in the inline style; the desktop's is already inline.
QWidget *zorvaInlineTitle(QWidget *view);
// Text input taken verbatim: no predictive text, no automatic capitals.
QWidget *zorvaVerbatimInput(QWidget *view);
// The keyboard kind a field asks for; nothing to change on the desktop.
QWidget *zorvaKeyboard(QWidget *view, ZorvaKeyboard keyboard);
// A done button above a touch keyboard; there is none here, so `action` is never called.
QWidget *zorvaKeyboardDoneButton(QWidget *view, const std::function<void()> &action);
// Hides a touch tab bar; there is none here.
QWidget *zorvaHidesTabBar(QWidget *view);
// The inset list style: no frame, a clear background, rows inset from the edges.
QAbstractItemView *zorvaGroupedList(QAbstractItemView *list);
// A menu drawn as a borderless button with its indicator hidden, opening on a press.
QToolButton *zorvaPlainMenu(QToolButton *button);
// A search field with the prompt shown as given (not translated), a clear button and the search
// symbol; `changed` follows every edit, and the field starts with `text`.
QLineEdit *zorvaSearchable(QWidget *parent, const QString &text,
                           std::function<void(const QString &)> changed, const QString &prompt);
// Presents `content` as a plain modal sheet of `parent`'s window: no size bounds, no dismiss
// action. The dialog deletes itself once closed.
QDialog *zorvaFullScreenCover(QWidget *parent, QWidget *content);
// A flexible frame around a sheet's content: 0.8 to 1.5 times `width` wide (ideally `width`),
// at least 0.6 times `height` high (ideally `height`), no most height. Sizes that are not
// positive numbers leave the view as it was.
QWidget *zorvaSheetSize(QWidget *view, double width, double height);
// The ideal size zorvaSheetSize recorded, or an invalid size.
[[nodiscard]] QSize zorvaIdealSize(const QWidget *view);

// Where a toolbar item goes: the navigation side or the primary-action side.
enum class ToolbarItemPlacement { navigation, primaryAction };
inline constexpr ToolbarItemPlacement zorvaLeading = ToolbarItemPlacement::navigation;
inline constexpr ToolbarItemPlacement zorvaTrailing = ToolbarItemPlacement::primaryAction;
// Adds an item to the toolbar: leading items in order from the start, trailing items in order
// after one expanding gap.
void zorvaAddToolbarItem(QToolBar &toolbar, QWidget *item, ToolbarItemPlacement placement);

// An image view of a platform image, at the image's own size in points.
QLabel *platformImageView(const QImage &image, QWidget *parent = nullptr);

// Ends text editing: an input method's composition is committed, and no widget of the active
// window keeps the keyboard focus (when a window is active).
void zorvaEndEditing();

} // namespace zorva::ui
