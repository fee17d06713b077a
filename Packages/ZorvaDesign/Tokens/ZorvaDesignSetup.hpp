#pragma once

class QApplication;

namespace zorva::design {

// Registers the compiled-in icon set (a static library needs this, or the linker drops it).
void initZorvaResources();

// Applies the design to the program: `ZorvaStyle`, the palette of the scheme, the icon set, and the
// desktop's appearance read from the portal feeding the application's appearance.
void applyZorvaDesign(QApplication &app);

} // namespace zorva::design
