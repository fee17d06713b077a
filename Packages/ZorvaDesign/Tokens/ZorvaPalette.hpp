#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QPalette>

namespace zorva::design {

// The application palette made from the colour tokens, once per scheme.
struct ZorvaPalette {
    static const QPalette &make(ColorScheme scheme);
};

} // namespace zorva::design
