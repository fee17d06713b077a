#pragma once

// The application icon: the app mark on a rounded tile of the design's dark background, drawn
// the same for every size and for the scalable form.

#include <QByteArray>
#include <QImage>

#include <array>

class QPainter;

namespace zorva::app {

// The sizes of the hicolor theme the icon ships in, besides the scalable one.
inline constexpr std::array<int, 8> appIconSizes{16, 24, 32, 48, 64, 128, 256, 512};

void paintAppIcon(QPainter &painter, double side);
[[nodiscard]] QImage appIconImage(int side);
// The scalable form, at 512 units.
[[nodiscard]] QByteArray appIconSVG();

} // namespace zorva::app
