#pragma once

#include "ZorvaUI/Shell/Lock/LoginCheck.hpp"

class QLineEdit;

namespace zorva::ui {

// Copies the field's text into one secret buffer and clears the field and the copies on the way.
[[nodiscard]] SecretBuffer takePassword(QLineEdit &field);

} // namespace zorva::ui
