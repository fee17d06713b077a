/*
 * Puts a content widget edge to edge in a window-modal dialog and opens it without blocking the
 * caller.
 */
#include "ZorvaUI/Shell/ZorvaSheet.hpp"

#include <QVBoxLayout>

#include <utility>

namespace zorva::ui {

ZorvaSheet::ZorvaSheet(QWidget *content, QWidget *parent, int width, int height,
                       std::function<void()> onDismiss)
    : QDialog(parent)
    , m_content(content) {
    setObjectName(QStringLiteral("sheet"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    resize(width, height);
    // Accepting and rejecting both end in finished, so one connection covers Escape and the
    // window's close button. An empty function is left unconnected, since calling it would throw
    // std::bad_function_call.
    if (onDismiss) {
        connect(this, &QDialog::finished, this, [dismiss = std::move(onDismiss)] { dismiss(); });
    }
}

ZorvaSheet *zorvaSheet(QWidget *parent, QWidget *content, std::function<void()> onDismiss,
                       int width, int height) {
    auto *sheet = new ZorvaSheet(content, parent, width, height, std::move(onDismiss));
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    sheet->open();
    return sheet;
}

} // namespace zorva::ui
