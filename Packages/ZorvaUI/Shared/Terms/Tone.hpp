#pragma once

namespace zorva::ui {

// The tone of a badge a content names.
enum class Tone { neutral, accent, success, warning, danger, cyan };

} // namespace zorva::ui
