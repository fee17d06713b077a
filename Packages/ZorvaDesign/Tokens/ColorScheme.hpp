#pragma once

namespace zorva::design {

// The appearance a colour pair resolves against. Anything but dark takes the light value.
enum class ColorScheme { light, dark };

} // namespace zorva::design
