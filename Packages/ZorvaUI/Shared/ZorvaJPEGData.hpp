#pragma once

#include <cstdint>
#include <optional>
#include <vector>

class QImage;

namespace zorva::ui {

// The image as JPEG bytes at a compression factor from 0 to 1 (clamped; not a number takes the
// encoder's default), transparency laid on white; absent for a null image, one too large for
// JPEG or when encoding fails, never empty bytes.
[[nodiscard]] std::optional<std::vector<std::uint8_t>> zorvaJPEGData(const QImage &image,
                                                                     double quality);

} // namespace zorva::ui
