#pragma once

#include <QString>

#include <cstdint>

namespace zorva::ui {

// The two short number forms of the Models pages.
struct ModelFormat {
    // A parameter count: 494M, 1000M, 1.5B, 15B.
    [[nodiscard]] static QString parameters(std::int64_t count);
    // Whole seconds, minutes, or hours and minutes: 59 s, 1 min, 2 h 3 min. A value that is
    // not a finite number within 64 bits reads "–".
    [[nodiscard]] static QString duration(double seconds);
};

} // namespace zorva::ui
