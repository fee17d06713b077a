#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace zorva::ui {

// The importer's image step (ImageCodec) on this desktop: Qt's image readers through
// ImageLoader, transparency laid on white, and the JPEG writer. Any thread.
namespace DesktopImageCodec {

[[nodiscard]] std::optional<std::vector<std::uint8_t>>
downscaledJPEG(std::span<const std::uint8_t> data, int maxPixel, double quality);

} // namespace DesktopImageCodec

} // namespace zorva::ui
