#pragma once

class QWidget;

namespace zorva::design {

// The mouse wheel over a value control (a slider, a spin box, a picker): the control takes the
// wheel only once the user has given it focus by a click, Tab or a shortcut; until then the
// wheel goes on to what encloses it, so scrolling down a page never changes a value on its way.
// The application's style puts every value control under the rule as it polishes it.
struct ValueControlWheel {
    // Sliders and dials, spin boxes and pickers; not scroll bars, which the wheel is for.
    [[nodiscard]] static bool isValueControl(const QWidget &widget);
    // Puts a value control under the rule (again is harmless; other widgets are left alone):
    // the wheel no longer gives it focus, and it passes the wheel on while it has none.
    static void guard(QWidget &widget);
    [[nodiscard]] static bool isGuarded(const QWidget &widget);
    // Whether the wheel would change the control now.
    [[nodiscard]] static bool takesWheel(const QWidget &widget);
};

} // namespace zorva::design
