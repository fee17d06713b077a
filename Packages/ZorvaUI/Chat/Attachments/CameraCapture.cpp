/*
 * Keeps the callback and stays out of the focus order; nothing here draws or calls it.
 */
#include "ZorvaUI/Chat/Attachments/CameraCapture.hpp"

#include <utility>

namespace zorva::ui {

CameraCapture::CameraCapture(Capture onCapture, QWidget *parent)
    : QWidget(parent)
    , m_onCapture(std::move(onCapture)) {
    setObjectName(QStringLiteral("camera-capture"));
    setFocusPolicy(Qt::NoFocus);
}

} // namespace zorva::ui
