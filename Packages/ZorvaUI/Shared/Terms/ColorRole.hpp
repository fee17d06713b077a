#pragma once

namespace zorva::ui {

// The colours a content may name for a text or a symbol; the window resolves each to its token.
enum class ColorRole {
    textPrimary,
    textSecondary,
    textTertiary,
    onAccent,
    violet,
    cyan,
    success,
    warning,
    danger,
};

} // namespace zorva::ui
