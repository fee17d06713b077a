#pragma once

#include <QFuture>
#include <QImage>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>

namespace zorva::ui {

class RunnerScope;

// Small upright images of attachment images, decoded straight to the size asked for: the
// composer's strip and the transcript show them. They never fail loudly: nothing means no
// picture.
namespace ImageLoader {

// A header that declares more pixels than this is refused before any pixel buffer exists.
inline constexpr std::int64_t maxSourcePixels = 100'000'000;

// The first image in the bytes, orientation applied, at most `maxPixel` pixels on its longer
// side (a smaller one keeps its size). Synchronous, on the caller's thread.
[[nodiscard]] std::optional<QImage> thumbnail(std::span<const std::uint8_t> data, int maxPixel);

// The same for a file, read and decoded as a job of `jobs`; the future never fails.
[[nodiscard]] QFuture<std::optional<QImage>> thumbnail(RunnerScope &jobs,
                                                       std::filesystem::path file, int maxPixel);

} // namespace ImageLoader

} // namespace zorva::ui
