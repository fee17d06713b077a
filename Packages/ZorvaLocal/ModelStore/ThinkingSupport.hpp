#pragma once

#include "ZorvaCore/Support/FieldList.hpp"

#include <tuple>

namespace zorva::local {

// Whether a model can think, whether thinking can be switched, and whether it is on by default.
struct ThinkingSupport {
    bool supported = false;
    bool toggleable = false;
    bool defaultOn = false;

    static constexpr auto fields() {
        return std::tuple{core::field("supported", &ThinkingSupport::supported),
                          core::field("toggleable", &ThinkingSupport::toggleable),
                          core::field("defaultOn", &ThinkingSupport::defaultOn)};
    }
    friend bool operator==(const ThinkingSupport &a, const ThinkingSupport &b) {
        return core::equalFields(a, b);
    }
};

} // namespace zorva::local

template <>
struct std::hash<zorva::local::ThinkingSupport>
    : zorva::core::FieldHash<zorva::local::ThinkingSupport> {};
