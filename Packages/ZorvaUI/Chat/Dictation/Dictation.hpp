#pragma once

#include <QObject>

#include <string>

namespace zorva::ui {

// The speech-input state of one composer. No recogniser exists yet, so nothing writes it after
// it is made: a recogniser would drive it through the setters. Writing an equal value signals
// nothing.
class Dictation final : public QObject {
    Q_OBJECT

public:
    // The bar's notices; the cloud one names no service, as none is chosen.
    static constexpr const char *onDeviceNotice = "Listening. Speech is recognised on this device.";
    static constexpr const char *cloudNotice =
        "Listening. Speech is sent to an online service for recognition.";

    explicit Dictation(QObject *parent = nullptr);

    [[nodiscard]] bool isRecording() const { return m_isRecording; }
    [[nodiscard]] const std::string &transcript() const { return m_transcript; }
    [[nodiscard]] bool onDevice() const { return m_onDevice; }
    [[nodiscard]] const std::string &prefix() const { return m_prefix; }

    void setIsRecording(bool value);
    void setTranscript(std::string value);
    void setOnDevice(bool value);
    void setPrefix(std::string value);

Q_SIGNALS:
    void isRecordingChanged();
    void transcriptChanged();
    void onDeviceChanged();
    void prefixChanged();

private:
    bool m_isRecording = false;
    std::string m_transcript;
    bool m_onDevice = false;
    std::string m_prefix;
};

} // namespace zorva::ui
