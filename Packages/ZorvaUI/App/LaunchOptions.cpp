/*
 * Value-initialises the options, so the struct's own member initialisers decide them.
 */
#include "ZorvaUI/App/LaunchOptions.hpp"

namespace zorva::ui {

LaunchOptions LaunchOptions::fromProcess() {
    return {};
}

} // namespace zorva::ui
