#pragma once

// The application's scheme for one test, set the way the desktop and the app's own setting set
// it, so that every widget, palette and icon follows it as in the program, with reduced motion
// when asked; the application's palette is the design's for it. What was set before comes back
// afterwards.
#include "ZorvaDesign/Tokens/ColorScheme.hpp"
#include "ZorvaDesign/Tokens/ZorvaAppearance.hpp"
#include "ZorvaDesign/Tokens/ZorvaPalette.hpp"

#include <QApplication>

#include <optional>

namespace zorva::ui::testing {

class ApplicationScheme {
public:
    explicit ApplicationScheme(design::ColorScheme scheme, bool reduceMotion = false)
        : m_scheme(design::ZorvaAppearance::application().schemeOverride())
        , m_reduceMotion(design::ZorvaAppearance::application().reduceMotionOverride()) {
        design::ZorvaAppearance &application = design::ZorvaAppearance::application();
        application.setSchemeOverride(scheme);
        if (reduceMotion) {
            application.setReduceMotionOverride(true);
        }
        // The program's start gives the application this palette; a test program does not.
        QApplication::setPalette(design::ZorvaPalette::make(application.colorScheme()));
    }
    ~ApplicationScheme() {
        design::ZorvaAppearance &application = design::ZorvaAppearance::application();
        application.setReduceMotionOverride(m_reduceMotion);
        application.setSchemeOverride(m_scheme);
    }
    ApplicationScheme(const ApplicationScheme &) = delete;
    ApplicationScheme &operator=(const ApplicationScheme &) = delete;

    // The scheme of a shot.
    [[nodiscard]] static design::ColorScheme of(bool dark) {
        return dark ? design::ColorScheme::dark : design::ColorScheme::light;
    }

private:
    std::optional<design::ColorScheme> m_scheme;
    std::optional<bool> m_reduceMotion;
};

} // namespace zorva::ui::testing
