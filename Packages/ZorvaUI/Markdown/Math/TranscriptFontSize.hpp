#pragma once

namespace zorva::ui {

// The transcript's base font size in points. The hosting screen may set another; every text
// size of the Markdown views is a multiple of it.
struct TranscriptFontSizeKey {
    static constexpr double defaultValue = 17.0;
};

} // namespace zorva::ui
