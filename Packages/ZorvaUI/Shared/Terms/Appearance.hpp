#pragma once

namespace zorva::ui {

// The appearance the user chose: the desktop's, or always light or dark. The window derives the
// colour scheme it paints in from it.
enum class Appearance { system, light, dark };

} // namespace zorva::ui
