/*
 * Moves plain text between UTF-8 strings and the system clipboard, and does nothing or returns no
 * value when Qt offers no clipboard.
 */
#include "ZorvaUI/Markdown/Pasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include <memory>

namespace zorva::ui::Pasteboard {

void copy(std::string_view text) {
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (clipboard == nullptr) {
        return;
    }
    auto data = std::make_unique<QMimeData>();
    data->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
    clipboard->clear();
    // The clipboard takes ownership of the data, so the unique pointer has to let go here.
    clipboard->setMimeData(data.release());
}

std::optional<std::string> string() {
    const QClipboard *clipboard = QGuiApplication::clipboard();
    const QMimeData *data = clipboard != nullptr ? clipboard->mimeData() : nullptr;
    if (data == nullptr || !data->hasText()) {
        return std::nullopt;
    }
    return data->text().toStdString();
}

} // namespace zorva::ui::Pasteboard
