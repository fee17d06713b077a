#pragma once

class QApplication;

namespace zorva::design {

// Registers the compiled-in icon set (a static library needs this, or the linker drops it).
void initZorvaResources();

// Registers the design's bundled faces and makes its text face the application's font, at the
// desktop's general size, so that widgets without a token draw with it too.
void applyZorvaFonts();

// Applies the design to the program: its faces, `ZorvaStyle`, the palette of the scheme, the icon
// set, and the desktop's appearance read from the portal feeding the application's appearance.
void applyZorvaDesign(QApplication &app);

} // namespace zorva::design
