#pragma once

#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace zorva::ui {

// The composer's view for taking a photo. This desktop build has no camera: it shows nothing
// and never calls onCapture.
class CameraCapture final : public QWidget {
    Q_OBJECT

public:
    using Capture = std::function<void(std::vector<std::uint8_t>)>;

    explicit CameraCapture(Capture onCapture, QWidget *parent = nullptr);

    [[nodiscard]] const Capture &onCapture() const noexcept { return m_onCapture; }

private:
    Capture m_onCapture;
};

} // namespace zorva::ui
