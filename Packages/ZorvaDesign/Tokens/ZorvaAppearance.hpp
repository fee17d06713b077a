#pragma once

#include "ZorvaDesign/Tokens/ColorScheme.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <vector>

namespace zorva::design {

// Scheme, reduce motion and reduce transparency for the design widgets. A widget takes the
// appearance of its nearest ancestor that has one installed, else the application's. A change
// repaints the widgets it covers; nothing is rebuilt.
//
// The program has the application's alone: the desktop sets its scheme and the app's own
// setting its override, and its scheme is QApplication's palette and the icons' tint. An
// installed one shows another scheme beside it (the gallery's two columns) to what paints by
// it; icons, windows and widgets made without a parent keep the application's.
class ZorvaAppearance : public QObject {
    Q_OBJECT

public:
    explicit ZorvaAppearance(QObject *parent = nullptr);
    ~ZorvaAppearance() override;

    // The override when one is set, else the desktop's scheme.
    [[nodiscard]] ColorScheme colorScheme() const;
    [[nodiscard]] std::optional<ColorScheme> schemeOverride() const { return m_schemeOverride; }
    [[nodiscard]] ColorScheme desktopScheme() const { return m_desktopScheme; }
    void setSchemeOverride(std::optional<ColorScheme> scheme);
    void setDesktopScheme(ColorScheme scheme);

    // The override when one is set, else the desktop's setting.
    [[nodiscard]] bool reduceMotion() const;
    [[nodiscard]] std::optional<bool> reduceMotionOverride() const {
        return m_reduceMotionOverride;
    }
    void setReduceMotionOverride(std::optional<bool> reduce);
    void setDesktopReduceMotion(bool reduce);

    // No desktop source: off unless set.
    [[nodiscard]] bool reduceTransparency() const { return m_reduceTransparency; }
    void setReduceTransparency(bool reduce);

    // Makes this the appearance of `scope` and everything inside it, and gives the scope the
    // palette of the scheme.
    void install(QWidget *scope);

    static ZorvaAppearance &application();
    static const ZorvaAppearance &of(const QWidget *widget);

Q_SIGNALS:
    void changed();

private:
    void apply(bool schemeChanged);

    std::optional<ColorScheme> m_schemeOverride;
    ColorScheme m_desktopScheme = ColorScheme::light;
    std::optional<bool> m_reduceMotionOverride;
    bool m_desktopReduceMotion = false;
    bool m_reduceTransparency = false;
    std::vector<QPointer<QWidget>> m_scopes;
};

} // namespace zorva::design
