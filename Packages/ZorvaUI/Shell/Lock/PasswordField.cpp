/*
 * Moves a line edit's text into a SecretBuffer as UTF-8 and leaves the field empty.
 */
#include "ZorvaUI/Shell/Lock/PasswordField.hpp"

#include <QByteArray>
#include <QLineEdit>
#include <QString>

#include <cstddef>
#include <string_view>

namespace zorva::ui {

SecretBuffer takePassword(QLineEdit &field) {
    QString text = field.text();
    QByteArray bytes = text.toUtf8();
    // Built before the fill below, as it copies from the bytes.
    SecretBuffer password(
        std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    bytes.fill('\0');
    text.fill(QChar(u'\0'));
    field.clear();
    return password;
}

} // namespace zorva::ui
