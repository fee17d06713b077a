#pragma once

class QWidget;

namespace zorva::design {

// Return and Enter press the focused button as Space does, the desktop's way: a row of a list,
// a link, an icon or a plain button opens or acts on either key. Push buttons keep their own
// rule (the default button of a dialog), and check boxes and radio buttons leave Return to the
// dialog they sit in. The application's style puts every button under the rule as it polishes
// it.
struct ButtonReturnKey {
    [[nodiscard]] static bool pressesOnReturn(const QWidget &widget);
    // Puts a button under the rule (again is harmless; other widgets are left alone).
    static void guard(QWidget &widget);
};

} // namespace zorva::design
