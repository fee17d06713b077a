#pragma once

class QWidget;

namespace zorva::design {

// The focus ring of Qt's own controls that show no keyboard focus of their own: a scroll area
// that Tab stops on (a page the arrow keys and Page Down scroll), whose content would hide a ring
// of the area itself, a tool button, which a style sheet paints without one, and a flat push
// button (a link). The ring is
// drawn over the control while focus from the keyboard stays on it. The application's style puts
// every such control under the rule as it polishes it.
struct FocusRingOverlay {
    // Scroll areas, tool buttons and push buttons (a ring only while flat).
    [[nodiscard]] static bool isMarked(const QWidget &widget);
    // Puts a control under the rule (again is harmless; other widgets are left alone).
    static void guard(QWidget &widget);
    // Whether the ring shows over `control` now.
    [[nodiscard]] static bool shows(const QWidget &control);
};

} // namespace zorva::design
