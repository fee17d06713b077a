#pragma once

// What a fact row and a badge of the explorer and device pages show, as values the pages'
// pure functions return.

#include "ZorvaDesign/Components/ZorvaBadge.hpp"

#include <QString>

#include <optional>

namespace zorva::ui {

struct FactContent {
    QString label;
    // Absent reads as the row's missing value.
    std::optional<QString> value;
    std::optional<QString> source;
    bool mono = false;
    friend bool operator==(const FactContent &, const FactContent &) = default;
};

struct BadgeContent {
    QString text;
    std::optional<QString> symbol;
    design::ZorvaBadge::Tone tone = design::ZorvaBadge::Tone::neutral;
    friend bool operator==(const BadgeContent &, const BadgeContent &) = default;
};

} // namespace zorva::ui
