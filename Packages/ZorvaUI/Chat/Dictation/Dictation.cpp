/*
 * Stores a new value before emitting its signal, so a slot that calls the getter sees the new
 * state. The string setters compare first and move second, because the argument can no longer be
 * compared once it is moved from.
 */
#include "ZorvaUI/Chat/Dictation/Dictation.hpp"

#include <utility>

namespace zorva::ui {

Dictation::Dictation(QObject *parent)
    : QObject(parent) {}

void Dictation::setIsRecording(bool value) {
    if (value != m_isRecording) {
        m_isRecording = value;
        Q_EMIT isRecordingChanged();
    }
}

void Dictation::setTranscript(std::string value) {
    if (value != m_transcript) {
        m_transcript = std::move(value);
        Q_EMIT transcriptChanged();
    }
}

void Dictation::setOnDevice(bool value) {
    if (value != m_onDevice) {
        m_onDevice = value;
        Q_EMIT onDeviceChanged();
    }
}

void Dictation::setPrefix(std::string value) {
    if (value != m_prefix) {
        m_prefix = std::move(value);
        Q_EMIT prefixChanged();
    }
}

} // namespace zorva::ui
