/*
 * Gives each top-level tab its visible title and its icon name, both as views of string literals
 * that stay valid for the whole run.
 */
#include "ZorvaUI/App/AppTab.hpp"

namespace zorva::ui {

std::string_view title(AppTab tab) {
    switch (tab) {
    case AppTab::chat:
        return "Chat";
    case AppTab::models:
        return "Models";
    case AppTab::arena:
        return "Arena";
    case AppTab::agents:
        return "Agents";
    case AppTab::lab:
        return "Lab";
    }
    // Reached only by a value outside the enumeration; without a default case, compilers can warn
    // when a new tab is missing above.
    return {};
}

std::string_view symbol(AppTab tab) {
    switch (tab) {
    case AppTab::chat:
        return "bubble.left.and.text.bubble.right";
    case AppTab::models:
        return "square.stack.3d.up";
    case AppTab::arena:
        return "rectangle.split.2x1";
    case AppTab::agents:
        return "point.3.connected.trianglepath.dotted";
    case AppTab::lab:
        return "flask";
    }
    return {};
}

} // namespace zorva::ui
