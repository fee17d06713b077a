#pragma once

#include "ZorvaCore/Support/UUID.hpp"

#include <optional>
#include <string>

namespace zorva::ui {

// One comparison the user opened: an earlier code block against the one the action was chosen
// on. Every value made gets a fresh identifier, so each comparison opens a sheet of its own.
struct CodeComparison {
    core::UUID id = core::UUID::random();
    // The earlier block's text.
    std::string oldText;
    // The later block's text.
    std::string newText;
    // The fence language as the action was given it; carried along, not shown.
    std::optional<std::string> language;
};

} // namespace zorva::ui
