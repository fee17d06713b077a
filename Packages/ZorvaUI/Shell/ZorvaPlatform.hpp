#pragma once

#include <string>

// The platform facts the screens build texts and choices from.
namespace zorva::ui::ZorvaPlatform {

// True: this is the desktop form of the interface (the only one built); screens that would
// differ on a touch platform take the desktop branch.
inline constexpr bool isMac = true;

// The word for this computer in user texts, read once and kept; safe from any thread.
[[nodiscard]] const std::string &deviceNoun();

} // namespace zorva::ui::ZorvaPlatform

namespace zorva::ui {

// The keyboard kind a text field asks for. Desktop keyboards have one kind, so fields keep
// their look; the screens still say which they want.
enum class ZorvaKeyboard { text, url, decimal, number };

} // namespace zorva::ui
