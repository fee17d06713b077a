#pragma once

// A stand-in owner for the composer: it keeps the values the composer's members bind to, counts
// the callbacks, and redraws the composer after each change, as the chat screen does.

#include "ApplicationScheme.hpp"
#include "ZorvaCore/Domain/ModelInfo.hpp"
#include "ZorvaCore/Domain/ModelRef.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaPersistence/Records/AttachmentDraft.hpp"
#include "ZorvaUI/Chat/Attachments/DesktopImageCodec.hpp"
#include "ZorvaUI/Chat/Composer/Composer.hpp"
#include "ZorvaUI/Chat/Composer/DraftStrip.hpp"
#include "ZorvaUI/Tests/TestRunner.hpp"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zorva::ui::testing {

// Runs the event loop until `done` holds; fails the test after `seconds`.
inline bool waitUntil(const std::function<bool()> &done, int seconds = 60) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > seconds * 1000) {
            ADD_FAILURE() << "condition not reached";
            return false;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A picture of `width` by `height` in a few colours, encoded in `format`.
inline std::vector<std::uint8_t> pictureBytes(int width, int height, const char *format = "jpeg",
                                              QColor colour = QColor(0x3F, 0x8C, 0xD8)) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.fillRect(0, 0, width / 2, height / 2, QColor(0xF2, 0xB1, 0x34));
    painter.fillRect(width / 2, height / 2, width - width / 2, height - height / 2,
                     QColor(0x2E, 0x9E, 0x6A));
    painter.end();
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.write(image);
    return {out.begin(), out.end()};
}

inline persistence::AttachmentDraft imageDraft(std::string name = "photo.jpg", int side = 800,
                                               QColor colour = QColor(0x3F, 0x8C, 0xD8)) {
    return {persistence::AttachmentKind::image, std::move(name), "image/jpeg",
            pictureBytes(side, side * 3 / 4, "jpeg", colour), std::nullopt};
}

inline persistence::AttachmentDraft fileDraft(persistence::AttachmentKind kind, std::string name,
                                              std::string text = "text") {
    return {kind, std::move(name),
            kind == persistence::AttachmentKind::pdf ? "application/pdf" : "text/plain",
            std::vector<std::uint8_t>(text.begin(), text.end()), text};
}

class ComposerOwner {
public:
    explicit ComposerOwner(design::ColorScheme scheme = design::ColorScheme::light, int width = 480)
        : m_scheme(scheme)
        , m_frame(std::make_unique<QWidget>()) {
        m_frame->setAutoFillBackground(true);
        m_frame->resize(width, 200);
        composer =
            new Composer(members(), testJobs(), &DesktopImageCodec::downscaledJPEG, m_frame.get());
        composer->move(0, 0);
        composer->resize(width, composer->sizeHint().height());
    }

    ComposerMembers members() {
        ComposerMembers m;
        m.text = {[this] { return text; },
                  [this](std::string value) {
                      text = std::move(value);
                      redraw();
                  }};
        m.drafts = {
            [this]() -> const std::vector<persistence::AttachmentDraft> & { return drafts; },
            [this](const std::function<void(std::vector<persistence::AttachmentDraft> &)> &edit) {
                edit(drafts);
                ++draftEdits;
                redraw();
            }};
        m.isGenerating = [this] { return generating; };
        m.model = [this] { return model; };
        m.modelRef = [this] { return ref; };
        m.modelName = [this] { return modelName; };
        m.contextFraction = [this] { return fraction; };
        m.onSend = [this] {
            ++sends;
            if (sent) {
                sent();
            }
        };
        m.onStop = [this] { ++stops; };
        m.onPickModel = [this] { ++picks; };
        m.thinking = [this]() -> std::optional<Binding<bool>> {
            if (!thinking) {
                return std::nullopt;
            }
            return Binding<bool>{[this] { return *thinking; },
                                 [this](bool on) {
                                     thinking = on;
                                     redraw();
                                 }};
        };
        m.onError = [this](const std::string &message) { errors.push_back(message); };
        return m;
    }

    // Sets the owner's values from outside and redraws, as the screen's state changes do.
    void change(const std::function<void(ComposerOwner &)> &edit) {
        edit(*this);
        redraw();
    }

    void redraw() {
        if (composer != nullptr) {
            composer->refresh();
        }
    }

    // Shows the frame, waits for the strip's thumbnails and lays the composer out at the
    // frame's width.
    void settle() {
        m_frame->show();
        QElapsedTimer clock;
        clock.start();
        while (composer->draftStrip()->pendingDecodes() > 0 && clock.elapsed() < 30'000) {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        for (int i = 0; i < 4; ++i) {
            QApplication::processEvents();
            composer->resize(m_frame->width(), composer->sizeHint().height());
            m_frame->resize(m_frame->width(), composer->height());
        }
        QApplication::processEvents();
    }

    [[nodiscard]] QWidget *frame() const { return m_frame.get(); }
    // The application's, in the owner's scheme while it stands.
    [[nodiscard]] design::ZorvaAppearance &appearance() const {
        return design::ZorvaAppearance::application();
    }

    std::string text;
    std::vector<persistence::AttachmentDraft> drafts;
    bool generating = false;
    std::optional<core::ModelInfo> model;
    core::ModelRef ref{core::ProviderKind::openAI, "gpt-test"};
    std::string modelName = "GPT Test";
    double fraction = 0.1;
    std::optional<bool> thinking;
    int sends = 0;
    // Runs after each send, as the screen's send would (emptying the composer, say).
    std::function<void()> sent;
    int stops = 0;
    int picks = 0;
    int draftEdits = 0;
    std::vector<std::string> errors;
    Composer *composer = nullptr;

private:
    // First made, last gone: the frame comes and goes in its scheme.
    ApplicationScheme m_scheme;
    std::unique_ptr<QWidget> m_frame;
};

} // namespace zorva::ui::testing
