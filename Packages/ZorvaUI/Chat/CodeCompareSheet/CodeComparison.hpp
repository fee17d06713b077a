#pragma once

#include "ZorvaCore/Support/UUID.hpp"

#include <optional>
#include <string>

namespace zorva::ui {

// One comparison of two code blocks the user asked for; every one has a new identity, so each
// opens a fresh sheet.
struct CodeComparison {
    core::UUID id = core::UUID::random();
    // The earlier block's text.
    std::string old;
    // The later block's text, the one the action was chosen on.
    std::string new_;
    // The fence language the blocks were found with; carried, not shown.
    std::optional<std::string> language;

    friend bool operator==(const CodeComparison &, const CodeComparison &) = default;
};

} // namespace zorva::ui
