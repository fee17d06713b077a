#pragma once

#include <QString>

#include <string_view>

namespace zorva::ui {

// UTF-8 text of the records as the views show it.
[[nodiscard]] inline QString toQString(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace zorva::ui
