#pragma once

#include "ApplicationScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"

#include <QApplication>
#include <QVBoxLayout>
#include <QWidget>

#include <memory>

namespace zorva::ui::testing {

// A frame of a fixed width in one scheme that holds Markdown views at their height for that
// width, as a transcript lays them out.
class MarkdownHost {
public:
    explicit MarkdownHost(design::ColorScheme scheme = design::ColorScheme::light, int width = 420)
        : m_scheme(scheme)
        , m_frame(std::make_unique<QWidget>())
        , m_width(width) {
        m_frame->setAutoFillBackground(true);
        m_layout = new QVBoxLayout(m_frame.get());
        m_layout->setContentsMargins(12, 12, 12, 12);
        m_layout->setSpacing(12);
    }

    [[nodiscard]] QWidget *frame() const { return m_frame.get(); }
    // The application's, in the host's scheme while it stands.
    [[nodiscard]] design::ZorvaAppearance &appearance() const {
        return design::ZorvaAppearance::application();
    }

    template <class W>
    W *add(W *content) {
        m_layout->addWidget(content);
        return content;
    }

    // Shows the frame and lays it out at its width until the heights settle.
    void settle() {
        m_frame->show();
        for (int i = 0; i < 4; ++i) {
            m_frame->resize(m_width, m_frame->heightForWidth(m_width));
            QApplication::processEvents();
        }
    }

private:
    // First made, last gone: the frame comes and goes in its scheme.
    ApplicationScheme m_scheme;
    std::unique_ptr<QWidget> m_frame;
    QVBoxLayout *m_layout = nullptr;
    int m_width;
};

} // namespace zorva::ui::testing
