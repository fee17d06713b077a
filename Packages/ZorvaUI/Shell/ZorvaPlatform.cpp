/*
 * Keeps one copy of the device noun, so the returned reference stays valid.
 */
#include "ZorvaUI/Shell/ZorvaPlatform.hpp"

#include "ZorvaCore/DeviceName/DeviceName.hpp"

namespace zorva::ui {

const std::string &ZorvaPlatform::deviceNoun() {
    static const std::string noun(core::DeviceName::noun);
    return noun;
}

} // namespace zorva::ui
