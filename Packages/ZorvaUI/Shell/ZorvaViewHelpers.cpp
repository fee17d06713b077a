/*
 * Free functions that adjust or build Qt widgets for the desktop, keeping no state of their own
 * between calls. What has to be remembered is stored on the widgets: a dynamic property carries a
 * view's ideal size from zorvaSheetSize to zorvaIdealSize, and an object name lets later toolbar
 * calls find the gap an earlier one made. The functions that adjust a view pass null through, so
 * calls can be nested without checks.
 */
#include "ZorvaUI/Shell/ZorvaViewHelpers.hpp"

#include "ZorvaDesign/Components/ZorvaSymbols.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaSpace.hpp"
#include "ZorvaDesign/Tokens/ZorvaStyle.hpp"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <utility>

namespace zorva::ui {
namespace {

const char *const idealSizeProperty = "zorvaIdealSize";
const QString toolbarGapName = QStringLiteral("toolbar-gap");

// The inset of a grouped list's rows from its edges, in points.
constexpr int listInset = design::pixels(design::ZorvaSpace::s10);

// Returns the toolbar's expanding gap, adding it at the end the first time. Finding it by object
// name keeps one gap per toolbar, however many items follow.
QAction *toolbarGap(QToolBar &toolbar) {
    for (QAction *action : toolbar.actions()) {
        if (const QWidget *widget = toolbar.widgetForAction(action);
            widget != nullptr && widget->objectName() == toolbarGapName) {
            return action;
        }
    }
    auto *gap = new QWidget(&toolbar);
    gap->setObjectName(toolbarGapName);
    gap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    return toolbar.addWidget(gap);
}

} // namespace

QWidget *zorvaInlineTitle(QWidget *view) {
    return view;
}

QWidget *zorvaVerbatimInput(QWidget *view) {
    if (view != nullptr) {
        // Adds to the hints already set, so a field's other hints survive.
        view->setInputMethodHints(view->inputMethodHints() | Qt::ImhNoPredictiveText |
                                  Qt::ImhNoAutoUppercase);
    }
    return view;
}

QWidget *zorvaKeyboard(QWidget *view, ZorvaKeyboard /*keyboard*/) {
    return view;
}

QWidget *zorvaKeyboardDoneButton(QWidget *view, const std::function<void()> & /*action*/) {
    return view;
}

QWidget *zorvaHidesTabBar(QWidget *view) {
    return view;
}

QAbstractItemView *zorvaGroupedList(QAbstractItemView *list) {
    if (list != nullptr) {
        list->setFrameShape(QFrame::NoFrame);
        list->viewport()->setAutoFillBackground(false);
        list->setAttribute(Qt::WA_TranslucentBackground);
        list->setContentsMargins(listInset, listInset, listInset, listInset);
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    return list;
}

QToolButton *zorvaPlainMenu(QToolButton *button) {
    if (button != nullptr) {
        button->setPopupMode(QToolButton::InstantPopup);
        button->setAutoRaise(true);
        button->setProperty(design::ZorvaStyle::plainMenuProperty, true);
    }
    return button;
}

QLineEdit *zorvaSearchable(QWidget *parent, const QString &text,
                           std::function<void(const QString &)> changed, const QString &prompt) {
    auto *field = new QLineEdit(text, parent);
    field->setPlaceholderText(prompt);
    field->setClearButtonEnabled(true);
    zorvaVerbatimInput(field);
    field->addAction(design::ZorvaSymbols::icon(QStringLiteral("magnifyingglass"), 14,
                                                design::ZorvaColor::textSecondary,
                                                field->devicePixelRatioF()),
                     QLineEdit::LeadingPosition);
    // The starting text was given to the constructor before this connection, so it is not reported
    // as a change. With the field as context, the connection ends with it.
    if (changed) {
        QObject::connect(field, &QLineEdit::textChanged, field, std::move(changed));
    }
    return field;
}

QDialog *zorvaFullScreenCover(QWidget *parent, QWidget *content) {
    auto *dialog = new QDialog(parent);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    // open returns at once. The returned pointer is valid only until the dialog closes, because
    // closing deletes it.
    dialog->open();
    return dialog;
}

QWidget *zorvaSheetSize(QWidget *view, double width, double height) {
    // NaN and infinity are refused here because lround has no defined result for them.
    if (view == nullptr || !std::isfinite(width) || !std::isfinite(height) || !(width > 0) ||
        !(height > 0)) {
        return view;
    }
    const auto points = [](double value) {
        // Capped before rounding, so a huge size still fits an int and Qt's largest widget size.
        return static_cast<int>(std::lround(std::min(value, double(QWIDGETSIZE_MAX))));
    };
    // For 620 by 680 the least size is 496 by 408, the greatest width 930, and the recorded ideal
    // 620 by 680.
    view->setMinimumSize(points(0.8 * width), points(0.6 * height));
    view->setMaximumSize(points(1.5 * width), QWIDGETSIZE_MAX);
    view->setProperty(idealSizeProperty, QSize(points(width), points(height)));
    return view;
}

QSize zorvaIdealSize(const QWidget *view) {
    // A view without the property yields an empty variant, whose toSize is the invalid QSize.
    return view != nullptr ? view->property(idealSizeProperty).toSize() : QSize();
}

void zorvaAddToolbarItem(QToolBar &toolbar, QWidget *item, ToolbarItemPlacement placement) {
    // The gap must exist before the item is placed. Leading items go in just before it and so keep
    // their order: adding A, then B gives A, B, gap; trailing items are appended after it.
    QAction *gap = toolbarGap(toolbar);
    if (placement == ToolbarItemPlacement::navigation) {
        toolbar.insertWidget(gap, item);
    } else {
        toolbar.addWidget(item);
    }
}

QLabel *platformImageView(const QImage &image, QWidget *parent) {
    auto *view = new QLabel(parent);
    // The pixmap keeps the image's device pixel ratio: 200 pixels at ratio 2 take up 100 points.
    view->setPixmap(QPixmap::fromImage(image));
    return view;
}

void zorvaEndEditing() {
    // A composition still open in an input method becomes text before anything reads it.
    QGuiApplication::inputMethod()->commit();
    QWidget *window = QApplication::activeWindow();
    if (window == nullptr) {
        return;
    }
    if (QWidget *focused = window->focusWidget()) {
        focused->clearFocus();
    }
}

} // namespace zorva::ui
