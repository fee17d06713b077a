#pragma once

namespace zorva::app {

// The application's id: its desktop entry's and icon's name and the window's class.
inline constexpr const char *desktopFileName = "ai.haldrunek.tevk.zorva";

} // namespace zorva::app
