#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace zorva::ui {

// The attachment importer's one image step, which the window hands in: the first image in
// `data`, upright, at most `maxPixel` pixels on its longer side, without transparency, as a JPEG
// of `quality` (0 to 1); absent on any failure. Called on workers.
using ImageCodec = std::function<std::optional<std::vector<std::uint8_t>>(
    std::span<const std::uint8_t> data, int maxPixel, double quality)>;

} // namespace zorva::ui
